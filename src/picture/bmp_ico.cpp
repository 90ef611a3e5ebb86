// Our own BMP and ICO readers: uncompressed 1, 4, 8, 24 and 32-bit pictures (and 16 and 32-bit with bit
// fields), bottom-up or top-down; an icon's largest image, PNG or a BMP without its file header.

#include <algorithm>
#include <cstring>

#include "picture/picture_internal.h"

namespace picture::picture_internal {
namespace {

// Little-endian. The casts keep bytes from 0x80 up from being sign-extended; the caller checks
// that the bytes exist.
std::uint32_t le16(std::string_view bytes, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(bytes[at])) | std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
std::uint32_t le32(std::string_view bytes, std::size_t at) { return le16(bytes, at) | le16(bytes, at + 2) << 16; }

base::Result<Picture> damaged(std::string_view what) {
  return base::fail(base::ErrorKind::invalid_input, std::string(what) + " file is damaged");
}

/// The value of the bits under `mask` scaled to 0..255; 255 for an empty mask.
std::uint8_t masked(std::uint32_t value, std::uint32_t mask) {
  // An empty mask has to leave here: the loop below stops only at a set bit, and `top` would be a
  // zero divisor.
  if (mask == 0) return 255;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const std::uint32_t top = mask >> shift;
  // Dividing by the field's largest value makes a full field 255. With mask 0x7c00 the shift is 10
  // and `top` is 31, so a field of 16 gives 16 * 255 / 31 = 131.
  return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / top);
}

/// A DIB: the info header at `header`, the pixels at `pixels` (or right after the palette when 0). In an
/// icon the height counts the AND mask too, which then follows the pixels.
base::Result<Picture> decode_dib(std::string_view bytes, std::size_t header, std::size_t pixels, bool icon,
                                 std::string_view what) {
  // Covers the fields up to the bit count; the next check, for at least 40 header bytes, covers
  // the compression and colour count read after it.
  if (bytes.size() < header + 16) return damaged(what);
  const std::uint32_t header_size = le32(bytes, header);
  if (header_size < 40 || bytes.size() < header + header_size) return damaged(what);
  const auto width = static_cast<std::int32_t>(le32(bytes, header + 4));
  auto height = static_cast<std::int32_t>(le32(bytes, header + 8));
  const std::uint32_t bits = le16(bytes, header + 14);
  const std::uint32_t compression = le32(bytes, header + 16);
  std::uint32_t colours = le32(bytes, header + 32);
  // Halved before the checks below, so that an icon height of 1 or -1, which becomes 0, is
  // refused. A stored height of 64 means 32 rows of picture.
  if (icon) height /= 2;
  // A negative height marks rows stored from the top down; otherwise the bottom row comes first.
  const bool top_down = height < 0;
  if (width <= 0 || height == 0 || height == INT32_MIN) return damaged(what);
  const std::uint64_t rows_count = top_down ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
  // Checked before the pixel buffer is sized from these numbers.
  if (!fits_cap(std::uint64_t(width), rows_count)) return base::fail(base::ErrorKind::limit, std::string(kTooLarge));
  // Defaults when the file gives no masks: 8 bits a colour, or 5 bits a colour for 16-bit pixels.
  // The fourth mask is alpha, and 0 means none.
  std::uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
  if (bits == 16) masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
  std::size_t palette = header + header_size;
  if (compression == 3 || compression == 6) {
    // Headers of 52 bytes or more hold the colour masks themselves, from byte 40, and from 56
    // bytes an alpha mask too. A shorter header is followed by three masks, which push the palette
    // back by 12 bytes.
    if (header_size >= 52) {
      for (int i = 0; i < (header_size >= 56 ? 4 : 3); ++i) masks[i] = le32(bytes, header + 40 + 4 * i);
    } else {
      if (bytes.size() < palette + 12) return damaged(what);
      for (int i = 0; i < 3; ++i) masks[i] = le32(bytes, palette + 4 * i);
      palette += 12;
    }
  } else if (compression != 0) {
    return base::fail(base::ErrorKind::invalid_input, std::string(what) + " compression is not supported");
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return damaged(what);
  // A count of 0 means the full palette, and a larger one is cut to what the index can reach: 16
  // entries at 4 bits.
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  if (bits > 8) colours = 0;
  if (bytes.size() < palette + std::size_t(colours) * 4) return damaged(what);
  if (pixels == 0) pixels = palette + std::size_t(colours) * 4;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so 16
  // bytes.
  const std::size_t stride = ((std::size_t(width) * bits + 31) / 32) * 4;
  // Dividing the remaining bytes by the stride avoids a product that could overflow, and the first
  // test keeps the subtraction from wrapping. After this, pixel reads stay inside `bytes`.
  if (pixels > bytes.size() || (bytes.size() - pixels) / stride < rows_count) return damaged(what);
  // The fourth byte of a plain 32-bit pixel counts as alpha only in an icon; with bit fields the
  // alpha mask decides.
  const bool alpha_given = bits == 32 && (compression == 0 ? icon : masks[3] != 0);
  Picture picture;
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(rows_count);
  picture.rgba.resize(std::size_t(picture.width) * picture.height * 4);
  bool any_alpha = false;
  for (std::uint64_t row = 0; row < rows_count; ++row) {
    const std::size_t source = pixels + std::size_t(row) * stride;
    // Of 3 bottom-up rows, stored row 0 lands on `y` 2.
    const std::uint64_t y = top_down ? row : rows_count - 1 - row;
    std::uint8_t* out = picture.rgba.data() + std::size_t(y) * picture.width * 4;
    for (std::uint32_t x = 0; x < picture.width; ++x, out += 4) {
      if (bits <= 8) {
        const std::size_t bit = std::size_t(x) * bits;
        const auto byte = static_cast<unsigned char>(bytes[source + bit / 8]);
        // The leftmost pixel sits in the highest bits. At 4 bits, `x` 1 has bit offset 4 and shift
        // 8 - 4 - 4 = 0, the low half of the first byte.
        const std::uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index beyond a short palette takes the last entry, so the read stays within the
        // palette.
        const std::size_t entry = palette + std::size_t(std::min(index, colours - 1)) * 4;
        // Palette entries are stored blue, green, red and a fourth byte that is ignored.
        out[0] = static_cast<std::uint8_t>(bytes[entry + 2]);
        out[1] = static_cast<std::uint8_t>(bytes[entry + 1]);
        out[2] = static_cast<std::uint8_t>(bytes[entry]);
        out[3] = 255;
      } else if (bits == 24 || (bits == 32 && compression == 0)) {
        const std::size_t at = source + std::size_t(x) * (bits / 8);
        out[0] = static_cast<std::uint8_t>(bytes[at + 2]);
        out[1] = static_cast<std::uint8_t>(bytes[at + 1]);
        out[2] = static_cast<std::uint8_t>(bytes[at]);
        out[3] = alpha_given ? static_cast<std::uint8_t>(bytes[at + 3]) : 255;
      } else {
        const std::uint32_t value = bits == 16 ? le16(bytes, source + std::size_t(x) * 2) : le32(bytes, source + std::size_t(x) * 4);
        for (int c = 0; c < 3; ++c) out[c] = masked(value, masks[c]);
        out[3] = alpha_given ? masked(value, masks[3]) : 255;
      }
      any_alpha = any_alpha || out[3] != 0;
    }
  }
  // A 32-bit picture whose alpha is all zero means "no alpha", as every reader takes it.
  if (alpha_given && !any_alpha) {
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
  }
  // An icon without its own alpha takes transparency from the AND mask after the pixels.
  if (icon && !alpha_given) {
    // One bit a pixel, padded like the picture rows: a width of 48 takes 8 bytes.
    const std::size_t mask_stride = ((std::size_t(width) + 31) / 32) * 4;
    const std::size_t mask = pixels + std::size_t(rows_count) * stride;
    // When the mask is cut short or absent the icon is still accepted and stays opaque.
    if (bytes.size() >= mask && (bytes.size() - mask) / mask_stride >= rows_count) {
      for (std::uint64_t row = 0; row < rows_count; ++row) {
        const std::uint64_t y = top_down ? row : rows_count - 1 - row;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
          const auto byte = static_cast<unsigned char>(bytes[mask + std::size_t(row) * mask_stride + x / 8]);
          // A set bit makes the pixel transparent; bit 7 is the leftmost pixel of its byte.
          if ((byte >> (7 - x % 8)) & 1) picture.rgba[(std::size_t(y) * picture.width + x) * 4 + 3] = 0;
        }
      }
    }
  }
  return picture;
}

}  // namespace

base::Result<Picture> decode_bmp(std::string_view bytes) {
  // The file header is 14 bytes, with the pixel offset at byte 10; the info header follows it
  // directly.
  if (bytes.size() < 14) return damaged("BMP");
  return decode_dib(bytes, 14, le32(bytes, 10), /*icon=*/false, "BMP");
}

base::Result<Picture> decode_ico(std::string_view bytes) {
  if (bytes.size() < 6) return damaged("ICO");
  const std::uint32_t count = le16(bytes, 4);
  // A 6-byte header is followed by one 16-byte entry per image.
  if (count == 0 || bytes.size() < 6 + std::size_t(count) * 16) return damaged("ICO");
  // The largest image; a 0 in the directory means 256.
  std::size_t best = 0;
  std::uint32_t best_area = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + std::size_t(i) * 16;
    const std::uint32_t w = static_cast<unsigned char>(bytes[entry]) ? static_cast<unsigned char>(bytes[entry]) : 256;
    const std::uint32_t h = static_cast<unsigned char>(bytes[entry + 1]) ? static_cast<unsigned char>(bytes[entry + 1]) : 256;
    // The first of equally large images wins. An area is at least 1, so some entry is always
    // chosen.
    if (w * h > best_area) best_area = w * h, best = entry;
  }
  const std::uint32_t size = le32(bytes, best + 8);
  const std::uint32_t offset = le32(bytes, best + 12);
  // Comparing `size` with what is left after `offset` avoids a sum that could wrap.
  if (offset > bytes.size() || size > bytes.size() - offset) return damaged("ICO");
  const std::string_view image = bytes.substr(offset, size);
  if (image.size() >= 8 && image.substr(0, 8) == "\x89PNG\r\n\x1A\n") return decode_png(image);
  // The image has no file header, so its info header is at 0 and the pixels are looked for after
  // the palette.
  return decode_dib(image, 0, 0, /*icon=*/true, "ICO");
}

}  // namespace picture::picture_internal
