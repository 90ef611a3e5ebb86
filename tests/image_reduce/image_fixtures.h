#pragma once
// Small picture files built by the tests themselves: rasters filled by a function, PNG chunks with their
// CRC, PNGs written byte by byte (16-bit ones, headers alone), an EXIF orientation put into a JPEG, and a
// minimal ICC profile header.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picture/raster.h"

namespace image_fixtures {

/// A width × height raster of 8-bit samples, sample c of pixel (x, y) given by `value`.
inline picture::Raster raster(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                              const std::function<std::uint8_t(std::uint32_t, std::uint32_t, int)>& value) {
  picture::Raster out;
  out.width = width;
  out.height = height;
  out.channels = channels;
  out.samples.resize(std::size_t(width) * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) out.samples[(std::size_t(y) * width + x) * channels + c] = value(x, y, c);
    }
  }
  return out;
}

/// A picture with detail, so that JPEG and PNG have something to encode: a gradient with a pattern.
inline picture::Raster photo(std::uint32_t width, std::uint32_t height, std::uint8_t channels = 3) {
  return raster(width, height, channels, [&](std::uint32_t x, std::uint32_t y, int c) {
    if (c == 3) return std::uint8_t(255);
    return static_cast<std::uint8_t>((x * 255 / width + y * 7 * (c + 1) + ((x / 8 + y / 8) % 2) * 40) & 0xFF);
  });
}

inline std::string big32(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
}

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

/// One PNG chunk: length, type, data, CRC.
inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  return big32(static_cast<std::uint32_t>(data.size())) + body + big32(crc32(body));
}

inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};

/// `png` with `chunk` put before its first chunk of type `before`.
inline std::string insert_chunk(const std::string& png, const std::string& chunk, std::string_view before) {
  std::size_t at = 8;
  while (at + 8 <= png.size() && std::string_view(png).substr(at + 4, 4) != before) {
    const std::uint32_t length = std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
                                 std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
                                 std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 |
                                 static_cast<unsigned char>(png[at + 3]);
    at += 12 + length;
  }
  return png.substr(0, at) + chunk + png.substr(at);
}

/// The chunk types of a PNG in file order.
inline std::vector<std::string> png_chunk_types(std::string_view png) {
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
                                 std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
                                 std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 |
                                 static_cast<unsigned char>(png[at + 3]);
    types.emplace_back(png.substr(at + 4, 4));
    at += 12 + length;
  }
  return types;
}

/// A zlib stream of `data` in stored (uncompressed) deflate blocks.
inline std::string zlib_stored(std::string_view data) {
  std::string out = "\x78\x01";
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + length == data.size();
    out += char(last ? 1 : 0);
    out += char(length & 0xFF);
    out += char(length >> 8);
    out += char(~length & 0xFF);
    out += char((~length >> 8) & 0xFF);
    out += data.substr(at, length);
    at += length;
  } while (at < data.size());
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (unsigned char byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return out + big32(b << 16 | a);
}

/// A PNG written byte by byte: `width` × `height`, `bit_depth`, `colour_type`, every row `row` (unfiltered).
inline std::string handmade_png(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                                const std::string& row) {
  std::string header = big32(width) + big32(height) + char(bit_depth) + char(colour_type) + std::string(3, '\0');
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) raw += '\0' + row;
  return std::string(kPngSignature) + png_chunk("IHDR", header) + png_chunk("IDAT", zlib_stored(raw)) +
         png_chunk("IEND", "");
}

/// `jpeg` with an APP1 Exif segment holding orientation `orientation`, put right after SOI.
inline std::string with_exif_orientation(const std::string& jpeg, int orientation) {
  // Big-endian TIFF: header, one directory with one SHORT entry for tag 0x0112, no next directory.
  std::string tiff = std::string("MM\0*", 4) + big32(8);
  tiff += std::string("\0\1", 2);
  tiff += std::string("\x01\x12\0\x03", 4) + big32(1) + std::string{char(0), char(orientation), 0, 0};
  tiff += big32(0);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  const std::string segment = std::string("\xFF\xE1") + char(length >> 8) + char(length & 0xFF) + body;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

/// An ICC profile of a header and an empty tag table for the data colour space `space` ("RGB ", "GRAY",
/// "CMYK"), as libpng and libjpeg accept it.
inline std::string icc_profile(std::string_view space) {
  std::string profile(132, '\0');
  profile.replace(0, 4, big32(132));
  profile.replace(8, 4, big32(0x02100000));
  profile.replace(12, 4, "mntr");
  profile.replace(16, 4, space);
  profile.replace(20, 4, "XYZ ");
  profile.replace(36, 4, "acsp");
  profile.replace(68, 12, big32(0x0000F6D6) + big32(0x00010000) + big32(0x0000D32D));
  return profile;
}

}  // namespace image_fixtures
