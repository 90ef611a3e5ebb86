// Separable resampling of rasters in their own layout, their EXIF orientation, and the step down to 8 bits.
// Each axis is a table of contributions (which source pixels, with which normalised weights, make each
// target pixel), applied across the rows and then down the columns through a float buffer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "picture/picture_internal.h"
#include "picture/raster.h"

namespace picture {
namespace {

/// The source pixels and weights of each target pixel along one axis.
struct Contributions {
  std::vector<std::uint32_t> first;   ///< per target pixel, its first source pixel
  std::vector<std::uint32_t> offset;  ///< per target pixel, where its weights begin in `weights`; one more at the end
  // Target pixel i uses weights[offset[i]] up to, not including, weights[offset[i + 1]]; they
  // apply to consecutive source pixels starting at first[i], and their sum is 1 apart from
  // rounding.
  std::vector<float> weights;
};

double sinc(double x) {
  // The limit at 0, where the division would give NaN.
  if (x == 0) return 1;
  const double a = std::numbers::pi * x;
  return std::sin(a) / a;
}

// Zero, apart from rounding, at whole distances other than 0, so resampling to the same size gives
// the source back. It dips below zero between 1 and 2, which can push results outside the sample
// range.
double lanczos3(double x) { return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }
double triangle(double x) { return std::max(0.0, 1 - std::abs(x)); }

// The two cubic pieces meet at 0 for x = 1. At 0.5 the weight is 0.5625 and at 1.5 it is -0.0625,
// so sums can overshoot and must be clamped by the caller.
double catmull_rom(double x) {
  x = std::abs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

/// Weights of a kernel of `support` (in source pixels at scale 1), widened by the scale when shrinking.
Contributions kernel_contributions(std::uint32_t source, std::uint32_t target, double support, double (*kernel)(double)) {
  Contributions table;
  const double scale = double(source) / target;
  // When enlarging, the kernel keeps its natural width. When shrinking it is stretched by the
  // scale, so that every source pixel under it adds to the average instead of being skipped.
  const double widen = std::max(1.0, scale);
  const double radius = support * widen;
  table.offset.push_back(0);
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel centres lie at halves. For 8 pixels to 4 with the triangle, scale and radius are 2;
    // target 1 has its centre at 3 and takes sources 1 to 4 with 0.25, 0.75, 0.75, 0.25, which
    // become 0.125, 0.375, 0.375, 0.125 after division by 2.
    const double centre = (i + 0.5) * scale;
    // The window is cut at the picture's edges and the remaining weights are normalised among
    // themselves, so borders do not darken. In the same example target 0 keeps sources 0 to 2,
    // with a sum of 1.75.
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - radius)));
    const auto right = static_cast<std::int64_t>(std::min(double(source), std::ceil(centre + radius)));
    double sum = 0;
    const std::size_t begin = table.weights.size();
    for (std::int64_t j = left; j < right; ++j) {
      const double weight = kernel((j + 0.5 - centre) / widen);
      table.weights.push_back(static_cast<float>(weight));
      sum += weight;
    }
    if (sum == 0) {  // no weight falls on any source pixel: take the nearest one
      // Removes the zero weights already appended, so that exactly one weight stands between this
      // pixel's offsets.
      table.weights.resize(begin);
      table.weights.push_back(1);
      table.first.push_back(std::min<std::uint32_t>(source - 1, static_cast<std::uint32_t>(centre)));
    } else {
      for (std::size_t k = begin; k < table.weights.size(); ++k) table.weights[k] = float(table.weights[k] / sum);
      table.first.push_back(static_cast<std::uint32_t>(left));
    }
    table.offset.push_back(static_cast<std::uint32_t>(table.weights.size()));
  }
  return table;
}

/// Every source pixel goes to target pixel ⌊j × target / source⌋; each target pixel is the mean of what it
/// received, or its nearest source pixel when it received nothing (when enlarging).
Contributions box_contributions(std::uint32_t source, std::uint32_t target) {
  Contributions table;
  table.offset.push_back(0);
  // Carried from one target pixel to the next: the target index never falls as j grows, so one
  // pass shares out all source pixels. For 5 to 2, sources 0 to 2 go to target 0 with a third
  // each, and 3 and 4 to target 1 with a half each.
  std::uint32_t j = 0;
  for (std::uint32_t i = 0; i < target; ++i) {
    const std::uint32_t begin = j;
    while (j < source && std::uint64_t(j) * target / source == i) ++j;
    if (j == begin) {
      // Enlarging 2 to 5, source 0 lands on target 0 and source 1 on target 2. Targets 1, 3 and 4
      // receive nothing and take sources 0, 1 and 1. The 64-bit product keeps large sides from
      // overflowing.
      table.first.push_back(std::min<std::uint32_t>(source - 1, static_cast<std::uint32_t>(std::uint64_t(i) * source / target)));
      table.weights.push_back(1);
    } else {
      table.first.push_back(begin);
      for (std::uint32_t k = begin; k < j; ++k) table.weights.push_back(1.0f / float(j - begin));
    }
    table.offset.push_back(static_cast<std::uint32_t>(table.weights.size()));
  }
  return table;
}

// `index` counts samples, not bytes. memcpy reads the 16-bit value without assuming that the byte
// buffer is aligned for it.
float sample_at(const Raster& raster, std::size_t index) {
  if (raster.bytes_per_sample == 1) return raster.samples[index];
  std::uint16_t value;
  std::memcpy(&value, raster.samples.data() + index * 2, 2);
  return value;
}

void store_sample(Raster& raster, std::size_t index, float value) {
  const float top = raster.bytes_per_sample == 1 ? 255.0f : 65535.0f;
  // Clamping comes before the conversion because kernels with negative weights overshoot: 262.4 is
  // stored as 255 in an 8-bit raster. Halves round up, 127.5 to 128.
  const auto rounded = static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0f, top)));
  if (raster.bytes_per_sample == 1) {
    raster.samples[index] = static_cast<std::uint8_t>(rounded);
  } else {
    std::memcpy(raster.samples.data() + index * 2, &rounded, 2);
  }
}

// `across` must have been built for source width to `width`, and `down` for source height to
// `height`, since neither is checked here. Alpha is filtered like any other channel, without
// weighting the colours by it.
Raster resample(const Raster& source, std::uint32_t width, std::uint32_t height, const Contributions& across,
                const Contributions& down) {
  const std::size_t channels = source.channels;
  // Across the rows: source height × target width, in floats.
  std::vector<float> middle(std::size_t(width) * source.height * channels);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::size_t row = std::size_t(y) * source.width * channels;
    float* out = middle.data() + std::size_t(y) * width * channels;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Room for four channels, the most a raster has.
      float sums[4] = {0, 0, 0, 0};
      const std::uint32_t first = across.first[x];
      for (std::uint32_t k = across.offset[x]; k < across.offset[x + 1]; ++k) {
        const std::size_t at = row + (first + (k - across.offset[x])) * channels;
        // The sums go into the float buffer unrounded and unclamped, so overshoot from this pass
        // can still cancel in the next one and rounding happens once.
        for (std::size_t c = 0; c < channels; ++c) sums[c] += across.weights[k] * sample_at(source, at + c);
      }
      for (std::size_t c = 0; c < channels; ++c) out[std::size_t(x) * channels + c] = sums[c];
    }
  }
  Raster target;
  target.width = width;
  target.height = height;
  target.channels = source.channels;
  target.bytes_per_sample = source.bytes_per_sample;
  target.samples.resize(target.row_bytes() * height);
  std::vector<float> sums(std::size_t(width) * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    const std::uint32_t first = down.first[y];
    for (std::uint32_t k = down.offset[y]; k < down.offset[y + 1]; ++k) {
      const float weight = down.weights[k];
      const float* row = middle.data() + std::size_t(first + (k - down.offset[y])) * width * channels;
      // Whole rows are added up, which walks the buffer in memory order instead of jumping a row
      // for each sample.
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += weight * row[i];
    }
    const std::size_t base = std::size_t(y) * width * channels;
    for (std::size_t i = 0; i < sums.size(); ++i) store_sample(target, base + i, sums[i]);
  }
  return target;
}

}  // namespace

// Support 3 is widened with the scale: from 400 pixels to 100, each target pixel reaches 12 source
// pixels to either side.
Raster resample_lanczos3(const Raster& source, std::uint32_t width, std::uint32_t height) {
  return resample(source, width, height, kernel_contributions(source.width, width, 3, lanczos3),
                  kernel_contributions(source.height, height, 3, lanczos3));
}

// With support 1 this is linear interpolation when enlarging, and an average weighted towards the
// centre when shrinking.
Raster resample_triangle(const Raster& source, std::uint32_t width, std::uint32_t height) {
  return resample(source, width, height, kernel_contributions(source.width, width, 1, triangle),
                  kernel_contributions(source.height, height, 1, triangle));
}

Raster resample_box_contribution(const Raster& source, std::uint32_t width, std::uint32_t height) {
  return resample(source, width, height, box_contributions(source.width, width),
                  box_contributions(source.height, height));
}

// Works on 8-bit RGBA pictures and reuses the tables above, but has its own two passes because
// colours are weighted by alpha first and divided by it at the end.
Picture resample_catmull_rom(const Picture& source, std::uint32_t width, std::uint32_t height) {
  const Contributions across = kernel_contributions(source.width, width, 2, catmull_rom);
  const Contributions down = kernel_contributions(source.height, height, 2, catmull_rom);
  // Premultiplied: a transparent pixel's colour weighs nothing.
  std::vector<float> premultiplied(std::size_t(source.width) * source.height * 4);
  for (std::size_t pixel = 0; pixel < premultiplied.size(); pixel += 4) {
    const float alpha = source.rgba[pixel + 3] / 255.0f;
    for (std::size_t c = 0; c < 3; ++c) premultiplied[pixel + c] = source.rgba[pixel + c] / 255.0f * alpha;
    premultiplied[pixel + 3] = alpha;
  }
  // The zero fill matters, as the loop below adds into the buffer.
  std::vector<float> middle(std::size_t(width) * source.height * 4, 0.0f);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const float* row = premultiplied.data() + std::size_t(y) * source.width * 4;
    float* out = middle.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t k = across.offset[x]; k < across.offset[x + 1]; ++k) {
        const float* in = row + std::size_t(across.first[x] + (k - across.offset[x])) * 4;
        for (std::size_t c = 0; c < 4; ++c) out[std::size_t(x) * 4 + c] += across.weights[k] * in[c];
      }
    }
  }
  Picture target{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  std::vector<float> sums(std::size_t(width) * 4);
  auto to_byte = [](float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (std::uint32_t k = down.offset[y]; k < down.offset[y + 1]; ++k) {
      const float* row = middle.data() + std::size_t(down.first[y] + (k - down.offset[y])) * width * 4;
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += down.weights[k] * row[i];
    }
    std::uint8_t* out = target.rgba.data() + std::size_t(y) * width * 4;
    for (std::size_t pixel = 0; pixel < sums.size(); pixel += 4) {
      const float alpha = std::clamp(sums[pixel + 3], 0.0f, 1.0f);
      // Dividing by alpha undoes the weighting. Half opaque red and half transparent pixel sum to
      // red 0.5 and alpha 0.5, which gives red 255 with alpha 128, not a darkened red. With no
      // alpha left there is nothing to divide by, so the colour is 0.
      for (std::size_t c = 0; c < 3; ++c) out[pixel + c] = alpha > 0 ? to_byte(sums[pixel + c] / alpha) : 0;
      out[pixel + 3] = to_byte(alpha);
    }
  }
  return target;
}

Raster orient_raster(const Raster& source, int orientation) {
  if (orientation < 2 || orientation > 8) return source;
  const std::uint32_t w = source.width;
  const std::uint32_t h = source.height;
  const std::size_t pixel = std::size_t(source.channels) * source.bytes_per_sample;
  // The copy supplies layout, sample size and a buffer of the right length; turning keeps the
  // pixel count, so only the sides need swapping, and every pixel is overwritten below.
  Raster out = source;
  if (orientation >= 5) std::swap(out.width, out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The loop asks for each target pixel where it comes from, so no target is left out. `w` and
      // `h` stay the sides before the swap.
      const auto [sx, sy] = picture_internal::oriented_source(orientation, x, y, w, h);
      std::memcpy(out.samples.data() + (std::size_t(y) * out.width + x) * pixel,
                  source.samples.data() + (std::size_t(sy) * w + sx) * pixel, pixel);
    }
  }
  return out;
}

Raster to_8_bit(const Raster& source) {
  if (source.bytes_per_sample == 1) return source;
  Raster out;
  out.width = source.width;
  out.height = source.height;
  out.channels = source.channels;
  out.samples.resize(source.samples.size() / 2);
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    std::uint16_t value;
    std::memcpy(&value, source.samples.data() + i * 2, 2);
    // Adding 32767 rounds to the nearest value: 257 becomes 1, 32768 becomes 128 and 65535 becomes
    // 255. The largest sum, 16744192, fits 32 bits.
    out.samples[i] = static_cast<std::uint8_t>((std::uint32_t(value) * 255 + 32767) / 65535);
  }
  return out;
}

}  // namespace picture
