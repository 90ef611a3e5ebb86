#pragma once
// The decoders behind `decode_picture`, one per format.

#include <cstdint>
#include <string_view>

#include "picture/picture.h"

namespace picture {
namespace picture_internal {
/// Where the pixel shown at (`x`, `y`) comes from once a `width` × `height` picture is turned upright by
/// EXIF orientation 2 to 8 (5 to 8 swap the sides); any other orientation keeps it in place.
struct SourcePixel {
  std::uint32_t x;
  std::uint32_t y;
};
inline SourcePixel oriented_source(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                   std::uint32_t height) {
  switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {y, height - 1 - x};
    case 7: return {width - 1 - y, height - 1 - x};
    case 8: return {width - 1 - y, x};
    default: return {x, y};
  }
}

/// Whether `width` × `height` RGBA pixels fit the decode cap.
bool fits_cap(std::uint64_t width, std::uint64_t height);
base::Result<Picture> decode_png(std::string_view bytes);
base::Result<Picture> decode_jpeg(std::string_view bytes);
base::Result<Picture> decode_bmp(std::string_view bytes);
base::Result<Picture> decode_ico(std::string_view bytes);
}  // namespace picture_internal

}  // namespace picture
