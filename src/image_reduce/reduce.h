#pragma once
/// The reduction of one JPEG or PNG file in memory: recognised by its content, decoded with its ICC
/// profile and turned upright, shrunk to fit a square bound (never enlarged), and encoded again as JPEG or
/// PNG. Nothing here touches a file; every function is blocking and free of shared state. Failures are
/// user-facing messages, in the order the checks run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "image_reduce/options.h"
#include "picture/raster.h"

namespace image_reduce {

inline constexpr std::string_view kNotAnImage = "it is not a JPEG or PNG image";
inline constexpr std::string_view kOtherFormat = "only JPEG and PNG images can be reduced";
inline constexpr std::string_view kAnimatedPng = "it is an animated PNG, whose frames would be lost";

/// The stem and the extension of a name whose extension is jpg, jpeg or png in any case, both as written;
/// none for any other name, one without a dot, or one whose only dot comes first (".png").
std::optional<std::pair<std::string, std::string>> split_image_name(std::string_view name);

/// A decoded source: its upright pixels, its ICC profile, and whether it was a PNG.
struct DecodedImage {
  picture::Raster pixels;
  std::optional<std::string> icc_profile;
  bool is_png = false;
};

/// Decodes `bytes`, recognised by their first bytes only. Fails with `kNotAnImage` (no known signature,
/// an empty file included), `kOtherFormat` (GIF, WebP, TIFF and the other known formats), `kAnimatedPng`
/// (an acTL chunk before the first IDAT), or "cannot read the image: {}" (a damaged file, or one whose
/// pixels would take more than 512 MiB).
[[nodiscard]] base::Result<DecodedImage> decode_reducible_image(std::string_view bytes);

/// The size of `width` × `height` fitted into a square of `max_side`: unchanged when the longer side is
/// at most `max_side` or there is no bound; otherwise each side round(side × ratio), halves away from
/// zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> max_side);

/// `pixels` resampled with Lanczos3 to `fitted_size`, or returned unchanged when that is their size.
picture::Raster shrink_to_fit(picture::Raster pixels, std::optional<std::uint32_t> max_side);

/// The encoder's fast and best deflate settings for PNG output.
using PngCompression = picture::PngCompression;

/// Encodes `pixels` as JPEG (`as_jpeg`) or PNG, always with 8-bit samples: alpha is composited over white
/// for JPEG and dropped from a PNG whose every pixel is opaque; the profile is kept only when it is at
/// least 20 bytes long and its colour space ("GRAY" or "RGB ") matches the output. `quality` is clamped to
/// 1..100. Fails with "cannot write the image: {}".
[[nodiscard]] base::Result<std::string> encode_reduced_image(const picture::Raster& pixels, bool as_jpeg,
                                                             std::uint8_t quality,
                                                             const std::optional<std::string>& icc_profile,
                                                             PngCompression png_compression);

/// A reduced copy's bytes, and whether they are JPEG.
struct ReducedImage {
  std::string bytes;
  bool is_jpeg = false;
};

/// The whole reduction of one file: a JPEG stays JPEG, a PNG becomes JPEG only with `to_jpeg`; PNG output
/// is deflated at level 9.
[[nodiscard]] base::Result<ReducedImage> reduce_image(std::string_view bytes, const ImageReduceOptions& options);

}  // namespace image_reduce
