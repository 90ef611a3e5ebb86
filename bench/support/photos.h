#pragma once
// Photo-like JPEG files for the picture benchmarks, the same for a given seed on every run: smooth fractal
// colour fields (value noise over six octaves) with a fine grain on top, as a camera's picture has, so that
// encoders and resamplers meet the detail and noise of a photo rather than flat colour. Encoded at quality
// 92 through the program's own JPEG encoder. Targets that include it link plovik_picture and add bench/ to
// their include folders.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "picture/raster.h"

namespace bench_support {

/// A small, fast generator; the same sequence for the same seed everywhere.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// A value in [0, 1).
  float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }

 private:
  std::uint64_t state_;
};

/// An RGB raster of `width` × `height` for `seed`.
inline picture::Raster photo_raster(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  picture::Raster raster;
  raster.width = width;
  raster.height = height;
  raster.channels = 3;
  raster.samples.assign(std::size_t(width) * height * 3, 0);
  std::vector<float> field(std::size_t(width) * height * 3, 0.0f);
  SplitMix random(seed * 7919 + 1);
  float amplitude = 0.5f;
  for (std::uint32_t cells = 3; cells <= 96; cells *= 2, amplitude *= 0.55f) {
    // One grid of random colours per octave, `cells` across the longer side, interpolated smoothly.
    const float step = static_cast<float>(std::max(width, height)) / static_cast<float>(cells);
    const std::uint32_t grid_w = static_cast<std::uint32_t>(width / step) + 2;
    const std::uint32_t grid_h = static_cast<std::uint32_t>(height / step) + 2;
    std::vector<float> grid(std::size_t(grid_w) * grid_h * 3);
    for (float& value : grid) value = random.unit() - 0.5f;
    for (std::uint32_t y = 0; y < height; ++y) {
      const float gy = static_cast<float>(y) / step;
      const auto y0 = static_cast<std::uint32_t>(gy);
      float ty = gy - static_cast<float>(y0);
      ty = ty * ty * (3 - 2 * ty);
      for (std::uint32_t x = 0; x < width; ++x) {
        const float gx = static_cast<float>(x) / step;
        const auto x0 = static_cast<std::uint32_t>(gx);
        float tx = gx - static_cast<float>(x0);
        tx = tx * tx * (3 - 2 * tx);
        const float* a = &grid[(std::size_t(y0) * grid_w + x0) * 3];
        const float* b = a + 3;
        const float* c = a + std::size_t(grid_w) * 3;
        const float* d = c + 3;
        float* out = &field[(std::size_t(y) * width + x) * 3];
        for (int k = 0; k < 3; ++k) {
          const float top = a[k] + (b[k] - a[k]) * tx;
          const float bottom = c[k] + (d[k] - c[k]) * tx;
          out[k] += amplitude * (top + (bottom - top) * ty);
        }
      }
    }
  }
  for (std::size_t i = 0; i < field.size(); i += 3) {
    const std::uint64_t grain = random.next();
    for (int k = 0; k < 3; ++k) {
      const float noise = static_cast<float>(static_cast<int>((grain >> (k * 8)) & 0xFF) - 128) / 128.0f * 6.0f;
      const float value = 128.0f + field[i + k] * 300.0f + noise;
      raster.samples[i + k] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
  }
  return raster;
}

/// Writes the photo of `seed` as a JPEG file; answers whether it was written.
inline bool write_photo(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  auto bytes = picture::encode_jpeg(photo_raster(width, height, seed), 92, std::nullopt);
  if (!bytes) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  return static_cast<bool>(out);
}

}  // namespace bench_support
