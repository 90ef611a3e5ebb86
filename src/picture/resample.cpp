#include <algorithm>
#include <cmath>

#include "picture/picture.h"

namespace picture {

std::pair<std::uint32_t, std::uint32_t> box_fit(std::uint32_t width, std::uint32_t height, std::uint32_t bound) {
  const double scale = std::min(double(bound) / width, double(bound) / height);
  auto side = [scale](std::uint32_t length) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(length * scale)));  // halves away from zero
  };
  return {side(width), side(height)};
}

Picture resample_box(const Picture& source, std::uint32_t width, std::uint32_t height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(std::size_t(width) * height * 4);
  const double x_step = double(source.width) / width;
  const double y_step = double(source.height) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    const double top = y * y_step;
    const double bottom = std::min(double(source.height), top + y_step);
    for (std::uint32_t x = 0; x < width; ++x) {
      const double left = x * x_step;
      const double right = std::min(double(source.width), left + x_step);
      double sums[4] = {0, 0, 0, 0};
      double area = 0;
      for (auto sy = static_cast<std::uint32_t>(top); sy < bottom; ++sy) {
        const double cover_y = std::min(bottom, sy + 1.0) - std::max(top, double(sy));
        for (auto sx = static_cast<std::uint32_t>(left); sx < right; ++sx) {
          const double cover = cover_y * (std::min(right, sx + 1.0) - std::max(left, double(sx)));
          const std::uint8_t* pixel = source.rgba.data() + (std::size_t(sy) * source.width + sx) * 4;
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
