#include <algorithm>
#include <cmath>
#include <vector>

#include "picture/picture.h"

namespace picture {

std::pair<std::uint32_t, std::uint32_t> box_fit(std::uint32_t width, std::uint32_t height, std::uint32_t bound) {
  const double scale = std::min(double(bound) / width, double(bound) / height);
  auto side = [scale](std::uint32_t length) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(length * scale)));  // halves away from zero
  };
  return {side(width), side(height)};
}

namespace {

struct Tap {
  std::uint32_t index = 0;
  double weight = 0;
};

/// The source pixels each target pixel of one axis draws on. Reducing, those its span covers, by the share
/// covered; enlarging (a target pixel spans less than one source pixel), the two source pixels nearest its
/// centre, by their fractional distance, so that enlarged pictures blend instead of showing blocks.
std::vector<std::vector<Tap>> axis_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<std::vector<Tap>> taps(target);
  const double step = double(source) / target;
  for (std::uint32_t t = 0; t < target; ++t) {
    if (step >= 1) {
      const double start = t * step;
      const double end = std::min(double(source), start + step);
      for (auto s = static_cast<std::uint32_t>(start); s < end; ++s) {
        taps[t].push_back({s, std::min(end, s + 1.0) - std::max(start, double(s))});
      }
    } else {
      const double centre = std::clamp((t + 0.5) * step - 0.5, 0.0, double(source - 1));
      const auto low = static_cast<std::uint32_t>(centre);
      const double fraction = centre - low;
      taps[t].push_back({low, 1 - fraction});
      if (fraction > 0) taps[t].push_back({std::min(low + 1, source - 1), fraction});
    }
  }
  return taps;
}

}  // namespace

Picture resample_box(const Picture& source, std::uint32_t width, std::uint32_t height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(std::size_t(width) * height * 4);
  const auto columns = axis_taps(source.width, width);
  const auto rows = axis_taps(source.height, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      double sums[4] = {0, 0, 0, 0};
      double area = 0;
      for (const Tap& row : rows[y]) {
        for (const Tap& column : columns[x]) {
          const double cover = row.weight * column.weight;
          const std::uint8_t* pixel = source.rgba.data() + (std::size_t(row.index) * source.width + column.index) * 4;
          const double alpha = pixel[3] * cover;
          for (int c = 0; c < 3; ++c) sums[c] += pixel[c] * alpha;
          sums[3] += alpha;
          area += cover;
        }
      }
      std::uint8_t* target = out.rgba.data() + (std::size_t(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        target[c] = sums[3] > 0 ? static_cast<std::uint8_t>(std::lround(sums[c] / sums[3])) : 0;
      }
      target[3] = area > 0 ? static_cast<std::uint8_t>(std::lround(sums[3] / area)) : 0;
    }
  }
  return out;
}

}  // namespace picture
