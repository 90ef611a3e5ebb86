#pragma once
/// Pictures kept in the layout their file stores: gray, gray with alpha, RGB or RGBA, with 8-bit or
/// 16-bit samples. Decoded from JPEG and PNG with their ICC profile, turned upright from their EXIF
/// orientation, resampled with Lanczos3, a triangle or a one-contribution box, and encoded as baseline
/// JPEG or PNG. Every function works in memory only and touches no file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace picture {

/// The most bytes a decoded raster may take: width × height × bytes per pixel, checked from the header
/// before any pixel is decompressed.
inline constexpr std::uint64_t kRasterCap = 536'870'912;

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;          ///< 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
  std::uint8_t bytes_per_sample = 1;  ///< 1, or 2 for 16-bit samples in the machine's byte order
  std::vector<std::uint8_t> samples;  ///< rows top to bottom, channels interleaved

  bool has_alpha() const { return channels == 2 || channels == 4; }
  std::size_t row_bytes() const { return std::size_t(width) * channels * bytes_per_sample; }
};

/// A decoded file: its pixels (not yet turned upright), its embedded ICC profile, and its EXIF
/// orientation (1 to 8; 1 when the file has none or it cannot be read).
struct DecodedRaster {
  Raster pixels;
  std::optional<std::string> icc_profile;
  int orientation = 1;
};

/// Decodes a PNG file: palettes and transparency chunks become RGB or RGBA, gray below 8 bits becomes
/// 8-bit gray, 16-bit samples stay 16-bit. Fails with the decoder's text, or "the picture would take more
/// than 512 MiB" when the header declares more than `kRasterCap`.
[[nodiscard]] base::Result<DecodedRaster> decode_png_raster(std::string_view bytes);

/// Decodes a JPEG file to gray or RGB. CMYK and YCCK files, which libjpeg gives as four inks, come out as
/// RGB, the inks taken as inverted (as Adobe writes them). Fails as `decode_png_raster` does.
[[nodiscard]] base::Result<DecodedRaster> decode_jpeg_raster(std::string_view bytes);

/// `source` turned upright from EXIF `orientation` (2 to 8 mirror and rotate; others change nothing).
Raster orient_raster(const Raster& source, int orientation);

/// `source` resampled to `width` × `height` (each at least 1), separably, keeping its layout and sample
/// size. Lanczos3 and the triangle widen their support by the scale factor when shrinking; the box gives
/// every source pixel to exactly one target pixel and averages what each target pixel received.
Raster resample_lanczos3(const Raster& source, std::uint32_t width, std::uint32_t height);
Raster resample_triangle(const Raster& source, std::uint32_t width, std::uint32_t height);
Raster resample_box_contribution(const Raster& source, std::uint32_t width, std::uint32_t height);

/// `source` with 8-bit samples: 16-bit samples are scaled (v × 255 + 32767) / 65535.
Raster to_8_bit(const Raster& source);

/// A baseline JPEG of an 8-bit gray or RGB raster: JFIF with a 1:1 aspect and no units, `icc_profile`
/// as APP2 segments when given, libjpeg's quality tables for `quality` (1..100), every component sampled
/// 1 × 1, the standard Huffman tables, no other metadata. Fails with libjpeg's text (a side outside
/// 1..65500 among others).
[[nodiscard]] base::Result<std::string> encode_jpeg(const Raster& pixels, int quality,
                                                    const std::optional<std::string>& icc_profile);

enum class PngCompression { fast, best };

/// A PNG of an 8-bit raster (colour type 0, 4, 2 or 6 by its channels), not interlaced, every row
/// filtered as the encoder judges best, deflated at level 9 (`best`) or the fastest level; its chunks are
/// IHDR, iCCP (profile name "i") when `icc_profile` is given and libpng accepts it, IDAT and IEND.
[[nodiscard]] base::Result<std::string> encode_png(const Raster& pixels, PngCompression compression,
                                                   const std::optional<std::string>& icc_profile);

}  // namespace picture
