#pragma once
// The decoders behind `decode_picture`, one per format.

#include <cstdint>
#include <string_view>

#include "picture/picture.h"

namespace picture {
namespace picture_internal {
/// Whether `width` × `height` RGBA pixels fit the decode cap.
bool fits_cap(std::uint64_t width, std::uint64_t height);
base::Result<Picture> decode_png(std::string_view bytes);
base::Result<Picture> decode_jpeg(std::string_view bytes);
base::Result<Picture> decode_bmp(std::string_view bytes);
base::Result<Picture> decode_ico(std::string_view bytes);
}  // namespace picture_internal

}  // namespace picture
