#pragma once
/// Pictures as 8-bit RGBA rows: decoded from JPEG, PNG, BMP and ICO files (recognised by their content,
/// never their name), reduced with a box filter, and written as PNG. A decode never allocates more than
/// 512 MiB for the decoded picture: a header that declares more is refused before any pixel is read.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace picture {

/// The most bytes a decoded picture may take (RGBA, 4 bytes a pixel).
inline constexpr std::uint64_t kDecodeCap = 536'870'912;

inline constexpr std::string_view kUnknownFormat = "Unsupported picture format";
inline constexpr std::string_view kTooLarge = "Picture is too large to decode";

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  ///< width × height × 4 bytes, rows top to bottom
};

/// Decodes a JPEG, PNG, BMP or ICO file (the largest image of an icon). Fails with the codec's message,
/// "Unsupported picture format", or "Picture is too large to decode".
[[nodiscard]] base::Result<Picture> decode_picture(std::string_view bytes);

/// The size of `width` × `height` fitted into a square of `bound`: each side round(side × min(bound / width,
/// bound / height)), halves away from zero, at least 1. Smaller pictures are enlarged.
std::pair<std::uint32_t, std::uint32_t> box_fit(std::uint32_t width, std::uint32_t height, std::uint32_t bound);

/// `source` resampled to `width` × `height` with a box filter (each target pixel the area average of the
/// source pixels it covers), alpha-weighted so that transparent pixels lend no colour. Along an axis that
/// is enlarged, a target pixel blends the two source pixels nearest its centre by their distance.
Picture resample_box(const Picture& source, std::uint32_t width, std::uint32_t height);

/// `source` resampled to `width` × `height` (each at least 1) with the Catmull-Rom cubic filter (support 2,
/// widened by the reduction factor when shrinking, weights normalised per target pixel) on premultiplied
/// floating-point pixels, so that transparent pixels lend no colour; then unpremultiplied: each colour
/// divided by alpha (0 where alpha is 0), clamped, and rounded to 8 bits with halves away from zero.
Picture resample_catmull_rom(const Picture& source, std::uint32_t width, std::uint32_t height);

/// The EXIF orientation (1 to 8) of a JPEG's APP1 "Exif" segment or a PNG's eXIf chunk; 1 when there is none
/// or it cannot be read.
int exif_orientation(std::string_view bytes);

/// `source` turned upright from EXIF `orientation` (2 to 8 mirror and rotate; others change nothing).
Picture apply_orientation(const Picture& source, int orientation);

/// Writes `picture` as an RGBA PNG file created new at `path` (an existing file is never overwritten);
/// on failure nothing is left at `path`.
[[nodiscard]] base::Status write_png_file(const Picture& picture, const std::string& path);

}  // namespace picture
