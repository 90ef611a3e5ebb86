// The EXIF orientation of a JPEG (APP1 "Exif") or PNG (eXIf chunk), read with our own TIFF directory reader,
// and its application to decoded pixels.

#include <cstring>

#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace picture {
namespace {

// Big-endian, the order of JPEG segment lengths and PNG chunk lengths alike. The caller checks the
// bounds.
std::uint32_t big16(std::string_view bytes, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}
std::uint32_t big32(std::string_view bytes, std::size_t at) { return big16(bytes, at) << 16 | big16(bytes, at + 2); }

/// Tag 0x0112 of the first directory of a TIFF structure; 1 when absent or unreadable.
int tiff_orientation(std::string_view tiff) {
  if (tiff.size() < 8) return 1;
  // "II" means little-endian and "MM" big-endian; the explicit length keeps the zero byte in the
  // comparison.
  const bool little = tiff.substr(0, 4) == std::string_view("II*\0", 4);
  if (!little && tiff.substr(0, 4) != std::string_view("MM\0*", 4)) return 1;
  auto u16 = [&](std::size_t at) {
    return little ? (std::uint32_t(static_cast<unsigned char>(tiff[at])) |
                     std::uint32_t(static_cast<unsigned char>(tiff[at + 1])) << 8)
                  : big16(tiff, at);
  };
  auto u32 = [&](std::size_t at) { return little ? (u16(at) | u16(at + 2) << 16) : big32(tiff, at); };
  const std::uint32_t directory = u32(4);
  // Subtracting after the first test cannot wrap, and leaves room for the entry count.
  if (directory > tiff.size() || tiff.size() - directory < 2) return 1;
  const std::uint32_t count = u16(directory);
  for (std::uint32_t i = 0; i < count; ++i) {
    // An entry is 12 bytes: tag, type, count, and from byte 8 the value.
    const std::size_t entry = directory + 2 + std::size_t(i) * 12;
    if (entry + 12 > tiff.size()) return 1;
    // Type 3 is a 16-bit number, held in the first two bytes of the value field in either byte
    // order.
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
      const std::uint32_t value = u16(entry + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

}  // namespace

int exif_orientation(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.substr(0, 3) == "\xFF\xD8\xFF") {
    // Skips the two-byte start marker; each segment then begins with 0xFF and its type.
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == '\xFF') {
      const auto marker = static_cast<unsigned char>(bytes[at + 1]);
      if (marker == 0xDA || marker == 0xD9) break;  // the pixels begin: no metadata after them
      const std::uint32_t length = big16(bytes, at + 2);
      // The length counts its own two bytes, so less than 2 would make `length - 2` wrap. A length
      // of 16 holds 14 bytes of data, and the next marker is 18 bytes on.
      if (length < 2 || at + 2 + length > bytes.size()) break;
      const std::string_view segment = bytes.substr(at + 4, length - 2);
      // Other metadata, such as XMP, uses the same marker, so a segment without this name is
      // passed over.
      if (marker == 0xE1 && segment.size() > 6 && segment.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
        return tiff_orientation(segment.substr(6));
      }
      at += 2 + length;
    }
    return 1;
  }
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
      const std::uint32_t length = big32(bytes, at);
      const std::string_view type = bytes.substr(at + 4, 4);
      // The 12 bytes are length, type and checksum; the loop condition keeps the subtraction from
      // wrapping.
      if (length > bytes.size() - at - 12) break;
      if (type == "eXIf") return tiff_orientation(bytes.substr(at + 8, length));
      // An eXIf chunk after the pixel data is not looked for.
      if (type == "IDAT") break;
      at += 12 + length;
    }
  }
  return 1;
}

Picture apply_orientation(const Picture& source, int orientation) {
  if (orientation < 2 || orientation > 8) return source;
  const std::uint32_t w = source.width;
  const std::uint32_t h = source.height;
  const bool swapped = orientation >= 5;
  Picture out;
  out.width = swapped ? h : w;
  out.height = swapped ? w : h;
  out.rgba.resize(source.rgba.size());
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Each target pixel fetches its source, so none is left unset. With orientation 6, a 4 × 3
      // source becomes 3 × 4, and target (0, 0) takes source (0, 2), the bottom-left pixel: a
      // clockwise quarter turn.
      const auto [sx, sy] = picture_internal::oriented_source(orientation, x, y, w, h);
      std::memcpy(out.rgba.data() + (std::size_t(y) * out.width + x) * 4,
                  source.rgba.data() + (std::size_t(sy) * w + sx) * 4, 4);
    }
  }
  return out;
}

}  // namespace picture
