// The picture codecs over fixtures made here: PNG written by our encoder, JPEG by libjpeg, BMP and ICO by
// hand; the decode cap, the box fit and the box filter; and damaged inputs that must fail without a crash.

#include <cstdio>
#include <filesystem>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "picture/picture.h"
#include "support/temp_dir.h"

namespace picture {
namespace {

// Rows follow each other without padding, four bytes a pixel, which is the layout `pixel` indexes.
Picture solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> pixel) {
  Picture picture{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) picture.rgba.insert(picture.rgba.end(), pixel.begin(), pixel.end());
  return picture;
}

// Goes through a file because the encoder writes only to a path. The fresh folder matters:
// `write_png_file` refuses a path that already exists.
std::string png_bytes(const Picture& picture) {
  testing_support::TempDir dir;
  const std::string path = dir.str() + "/p.png";
  EXPECT_TRUE(write_png_file(picture, path).has_value());
  return testing_support::read_file(path);
}

// Encodes a picture whose rows are all the same reddish line, (250, 0, 0) in each pixel.
std::string jpeg_bytes(std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  // A null buffer makes libjpeg allocate one itself and grow it as needed; it belongs to the
  // caller, hence the `free` below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(width * 3);
  for (std::uint32_t x = 0; x < width; ++x) row[x * 3] = 250;
  // `jpeg_write_scanlines` advances `next_scanline`, which is what ends this loop.
  while (info.next_scanline < height) {
    unsigned char* line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  // Finishing flushes the last bytes and settles `out` and `size`, so the copy can only be made
  // afterwards.
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// Little-endian, as BMP and ICO store their numbers; `put32` writes the low half first for the
// same reason.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

/// A BITMAPINFOHEADER of `width` × `height` at `bits`, uncompressed, with `colours` palette entries.
std::string info_header(std::int32_t width, std::int32_t height, std::uint32_t bits, std::uint32_t colours = 0) {
  std::string out;
  // The header begins with its own size, 40 bytes.
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));
  put16(out, 1);
  put16(out, bits);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, colours);
  put32(out, 0);
  return out;
}

// Puts the 14-byte file header before `dib`. `pixels_at` counts from the start of the file: 14 +
// 40 = 54 without a palette, and 8 more with two palette entries.
std::string bmp_file(const std::string& dib, std::uint32_t pixels_at) {
  std::string out = "BM";
  put32(out, static_cast<std::uint32_t>(14 + dib.size()));
  put32(out, 0);
  put32(out, pixels_at);
  return out + dib;
}

/// 2 × 2, bottom-up, 24 bits: bottom row blue, green; top row red, white. Rows padded to 8 bytes.
std::string bmp24() {
  // Pixels are stored blue, green, red, so ff 00 00 is blue. The explicit lengths keep the NUL
  // bytes, at which a plain literal would end.
  std::string pixels = std::string("\xff\0\0\0\xff\0\0\0", 8) + std::string("\0\0\xff\xff\xff\xff\0\0", 8);
  return bmp_file(info_header(2, 2, 24) + pixels, 54);
}

/// 2 × 1, 8 bits with a palette of two colours.
std::string bmp8() {
  // Palette entries are blue, green, red and a spare byte: entry 0 is red, entry 1 green. The
  // indices 1, 0 below therefore show green, then red, followed by two bytes of row padding.
  std::string palette = std::string("\0\0\xff\0", 4) + std::string("\0\xff\0\0", 4);
  std::string pixels = std::string("\1\0\0\0", 4);
  return bmp_file(info_header(2, 1, 8, 2) + palette + pixels, 54 + 8);
}

/// An icon of one 2 × 2 32-bit image with alpha, and one 1 × 1 24-bit image masked out by its AND mask.
std::string ico() {
  // The header's height is doubled, 4 for 2 rows, because it counts the AND mask as well. The mask
  // takes 4 bytes a row, so 8 zero bytes follow the 16 bytes of pixels.
  std::string big = info_header(2, 4, 32) + std::string("\0\0\xff\x80\0\0\xff\x80\0\0\xff\x80\0\0\xff\x80", 16) +
                    std::string(8, '\0');
  // One 24-bit pixel padded to 4 bytes, then a mask row whose top bit hides that pixel. With the
  // header this makes 48 bytes, the distance to the second image used below.
  std::string small = info_header(1, 2, 24) + std::string("\xff\xff\xff\0", 4) + std::string("\x80\0\0\0", 4);
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 2);
  // The directory comes first: a 6-byte header and two entries of 16 bytes each.
  const std::uint32_t first = 6 + 32;
  // The smaller image is listed first, so a decoder that simply took the first entry would fail
  // the test.
  for (auto [side, image, offset] : {std::tuple{1u, &small, first}, std::tuple{2u, &big, first + 48}}) {
    out += static_cast<char>(side);
    out += static_cast<char>(side);
    out += std::string(2, '\0');
    put16(out, 1);
    put16(out, image == &big ? 32 : 24);
    put32(out, static_cast<std::uint32_t>(image->size()));
    put32(out, offset);
  }
  return out + small + big;
}

// Does not check its range: `x` and `y` must lie inside the picture.
std::array<std::uint8_t, 4> pixel(const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* at = picture.rgba.data() + (std::size_t(y) * picture.width + x) * 4;
  return {at[0], at[1], at[2], at[3]};
}

TEST(PictureTest, EachFormatDecodesToRgba) {
  Picture original = solid(3, 2, {10, 20, 30, 40});
  // One sample differs from the rest, so a mix-up of pixels or channels would show. The alpha of
  // 40 must also come back unchanged, with the colours not multiplied by it.
  original.rgba[0] = 200;
  auto png = decode_picture(png_bytes(original));
  ASSERT_TRUE(png.has_value()) << png.error().message;
  EXPECT_EQ(png->rgba, original.rgba);

  auto jpeg = decode_picture(jpeg_bytes(16, 8));
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error().message;
  EXPECT_EQ(jpeg->width, 16u);
  EXPECT_EQ(jpeg->height, 8u);
  // JPEG is lossy, so the samples are compared with a tolerance rather than exactly.
  EXPECT_NEAR(pixel(*jpeg, 5, 5)[0], 250, 6);
  EXPECT_NEAR(pixel(*jpeg, 5, 5)[1], 0, 6);

  auto bmp = decode_picture(bmp24());
  ASSERT_TRUE(bmp.has_value()) << bmp.error().message;
  // Row 0 is the top row, which the file stores last.
  EXPECT_EQ(pixel(*bmp, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*bmp, 1, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*bmp, 0, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*bmp, 1, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

  auto paletted = decode_picture(bmp8());
  ASSERT_TRUE(paletted.has_value()) << paletted.error().message;
  EXPECT_EQ(pixel(*paletted, 0, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*paletted, 1, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

  // The icon's largest image, with its own alpha.
  auto icon = decode_picture(ico());
  ASSERT_TRUE(icon.has_value()) << icon.error().message;
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(pixel(*icon, 1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 0x80}));

  // A signature that none of the decoders knows gets its own error.
  EXPECT_EQ(decode_picture("GIF89a").error().message, kUnknownFormat);
}

/// A PNG chunk of `type` and `data` with its length and CRC.
std::string png_chunk(const std::string& type, const std::string& data) {
  // The CRC covers the type and the data but not the length, which is written separately below.
  std::string chunk = type + data;
  std::uint32_t crc = 0xffffffff;
  for (char c : chunk) {
    crc ^= static_cast<unsigned char>(c);
    // `0 - (crc & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  crc ^= 0xffffffff;
  std::string out;
  for (std::uint32_t value : {static_cast<std::uint32_t>(data.size())}) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  }
  out += chunk;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xff);
  return out;
}

/// A TIFF structure whose one directory holds the orientation tag.
std::string tiff_with_orientation(int orientation) {
  // Big-endian ("MM"), with the directory at offset 8 and one entry: tag 0x0112, type 3 (a 16-bit
  // number), count 1. The value's high byte ends the first string and `orientation` is its low
  // byte. Of the six zeros, two fill up the value field and four say that no other directory
  // follows.
  return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) + static_cast<char>(orientation) +
         std::string("\0\0\0\0\0\0", 6);
}

TEST(PictureTest, ExifOrientationTurnsPicturesUpright) {
  // 2 × 1: red, blue.
  Picture sideways = solid(2, 1, {255, 0, 0, 255});
  // Turns the second pixel from red to blue.
  sideways.rgba[4] = 0, sideways.rgba[6] = 255;
  std::string png = png_bytes(sideways);
  // The signature's 8 bytes and the 25 of the IHDR chunk come first, so offset 33 lies between
  // IHDR and the pixel data.
  png.insert(33, png_chunk("eXIf", tiff_with_orientation(6)));
  EXPECT_EQ(exif_orientation(png), 6);
  std::string jpeg = jpeg_bytes(4, 4);
  const std::string app1 = "Exif" + std::string(2, '\0') + tiff_with_orientation(8);
  // The segment goes right after the two-byte start marker. Its length counts the two length bytes
  // too: 6 + 26 + 2 = 34.
  jpeg.insert(2, std::string("\xFF\xE1") + static_cast<char>((app1.size() + 2) >> 8) +
                     static_cast<char>((app1.size() + 2) & 0xff) + app1);
  EXPECT_EQ(exif_orientation(jpeg), 8);
  EXPECT_TRUE(decode_picture(jpeg).has_value());
  // Without a tag the answer is 1, meaning upright.
  EXPECT_EQ(exif_orientation(png_bytes(sideways)), 1);

  // Decoding leaves the pixels as stored, still 2 × 1 here; turning them is a separate step that
  // the caller takes with the orientation it read.
  auto decoded = decode_picture(png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  const Picture upright = apply_orientation(*decoded, 6);  // rotated a quarter turn clockwise
  ASSERT_EQ(upright.width, 1u);
  ASSERT_EQ(upright.height, 2u);
  EXPECT_EQ(pixel(upright, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(upright, 0, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // Orientation 8 turns the other way, so blue ends up on top.
  const Picture back = apply_orientation(*decoded, 8);
  EXPECT_EQ(pixel(back, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // Orientation 2 mirrors left to right and keeps the size.
  EXPECT_EQ(apply_orientation(*decoded, 2).rgba, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
}

/// A PNG signature, an IHDR chunk declaring `width` × `height` with its CRC, and the start of the pixels.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string chunk = "IHDR";
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((value >> shift) & 0xff);
  }
  // Eight bits a sample, colour type 6 (RGBA), and zero for compression, filter and interlacing.
  chunk += std::string("\x08\x06\0\0\0", 5);
  // The checksum has to be right, or the decoder could reject the chunk before it looked at the
  // size.
  std::uint32_t crc = 0xffffffff;
  for (char c : chunk) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  crc ^= 0xffffffff;
  std::string out = "\x89PNG\r\n\x1A\n";
  out += std::string("\0\0\0\x0d", 4) + chunk;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xff);
  // An empty IDAT chunk: the header ends where the pixels would begin.
  return out + std::string("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12);
}

TEST(PictureTest, PicturesBeyondTheDecodeCapAreRefusedBeforeAnyPixel) {
  // This would need about 17 GB as RGBA, more than a 32-bit byte count can hold.
  auto huge = decode_picture(png_header(65'535, 65'535));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message, "PNG: Picture is too large to decode");
  // 16,384 × 8,192 × 4 is exactly the cap; one more row is over it.
  std::string bmp = bmp_file(info_header(16'384, 8'193, 24), 54);
  EXPECT_EQ(decode_picture(bmp).error().message, kTooLarge);
}

// Nothing is asserted about the results, since some damaged files may still decode; the test fails
// only if a call crashes or throws. The fixtures are tiny because each one is decoded once per
// length and three times per byte.
TEST(PictureTest, DamagedFilesFailWithoutACrash) {
  Picture original = solid(5, 4, {1, 2, 3, 255});
  for (const std::string& good : {png_bytes(original), jpeg_bytes(9, 7), bmp24(), bmp8(), ico()}) {
    for (std::size_t length = 0; length < good.size(); ++length) (void)decode_picture(good.substr(0, length));
    for (std::size_t at = 0; at < good.size(); ++at) {
      // Flips the lowest bit, the highest bit and then all bits, for small changes, sign or size
      // jumps, and full inversions.
      for (unsigned char flip : {0x01, 0x80, 0xff}) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ flip);
        (void)decode_picture(bad);
      }
    }
  }
}

TEST(PictureTest, BoxFitAndBoxFilter) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(box_fit(1920, 1080, 640), (Size{640, 360}));
  // A picture smaller than the box is enlarged to fill it.
  EXPECT_EQ(box_fit(320, 240, 640), (Size{640, 480}));
  EXPECT_EQ(box_fit(595, 842, 320), (Size{226, 320}));
  // 3 × 320 / 2000 is 0.48, which would round to 0; a side never drops below 1 here.
  EXPECT_EQ(box_fit(3, 2000, 320), (Size{1, 320}));
  EXPECT_EQ(box_fit(5, 2, 2), (Size{2, 1}));  // 0.8 rounds to 1

  Picture halves = solid(4, 2, {255, 255, 255, 255});
  for (std::uint32_t y = 0; y < 2; ++y) {
    // Blackens the right half; filling three of the four bytes leaves alpha at 255.
    for (std::uint32_t x = 2; x < 4; ++x) std::fill_n(halves.rgba.begin() + (y * 4 + x) * 4, 3, 0);
  }
  // Each target pixel averages a 2 × 2 block that lies wholly in one half, so no grey appears.
  Picture small = resample_box(halves, 2, 1);
  EXPECT_EQ(pixel(small, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(small, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  // Four white and four black pixels average 127.5, rounded up to 128.
  Picture odd = resample_box(halves, 1, 1);
  EXPECT_EQ(pixel(odd, 0, 0), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  // A transparent pixel lends no colour, only its transparency.
  Picture mixed = solid(2, 1, {200, 0, 0, 255});
  // The second pixel becomes fully transparent green. Colours are weighted by alpha, so the red
  // stays 200; a plain average would give 100 and let green in.
  mixed.rgba[4] = 0, mixed.rgba[5] = 255, mixed.rgba[7] = 0;
  EXPECT_EQ(pixel(resample_box(mixed, 1, 1), 0, 0), (std::array<std::uint8_t, 4>{200, 0, 0, 128}));
  // Enlarged, a target pixel blends its two nearest source pixels by distance; the edges keep their own.
  Picture pair = solid(2, 1, {0, 0, 0, 255});
  std::fill_n(pair.rgba.begin() + 4, 3, 255);
  // Target centre x maps to (x + 0.5) × 2 / 4 - 0.5 in the source: 0.25 for x = 1, giving 63.75,
  // and 0.75 for x = 2, giving 191.25. The outer two fall beyond the source centres and are
  // clamped.
  Picture wide = resample_box(pair, 4, 2);
  for (std::uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(pixel(wide, 0, y)[0], 0);
    EXPECT_EQ(pixel(wide, 1, y)[0], 64);  // 0.25 of the way
    EXPECT_EQ(pixel(wide, 2, y)[0], 191);
    EXPECT_EQ(pixel(wide, 3, y)[0], 255);
    EXPECT_EQ(pixel(wide, 1, y)[3], 255);
  }
}

TEST(PictureTest, CatmullRomResamplesPremultiplied) {
  // A uniform picture stays uniform at any size: the weights of each target pixel add up to one.
  Picture uniform = solid(256, 256, {10, 20, 30, 255});
  // 256 / 40 is 6.4, so target pixels fall at differing positions between source pixels and get
  // different sets of weights.
  Picture shrunk = resample_catmull_rom(uniform, 40, 40);
  ASSERT_EQ(shrunk.width, 40u);
  ASSERT_EQ(shrunk.height, 40u);
  ASSERT_EQ(shrunk.rgba.size(), 40u * 40 * 4);
  // Enlarging a tiny picture makes the filter reach past the edges for many target pixels, where
  // the weights must still add up to one.
  Picture grown = resample_catmull_rom(solid(3, 3, {10, 20, 30, 255}), 7, 5);
  for (const Picture* picture : {&shrunk, &grown}) {
    for (std::uint32_t y = 0; y < picture->height; ++y) {
      for (std::uint32_t x = 0; x < picture->width; ++x) {
        EXPECT_EQ(pixel(*picture, x, y), (std::array<std::uint8_t, 4>{10, 20, 30, 255})) << x << "," << y;
      }
    }
  }
  // A transparent pixel lends no colour: half-transparent red stays red.
  Picture mixed = solid(2, 1, {200, 0, 0, 255});
  mixed.rgba[4] = 0, mixed.rgba[5] = 255, mixed.rgba[7] = 0;
  EXPECT_EQ(pixel(resample_catmull_rom(mixed, 1, 1), 0, 0), (std::array<std::uint8_t, 4>{200, 0, 0, 128}));
  // Fully transparent pixels come out black and transparent.
  EXPECT_EQ(pixel(resample_catmull_rom(solid(4, 4, {9, 9, 9, 0}), 2, 2), 1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(PictureTest, APngIsNeverWrittenOverAnExistingFile) {
  testing_support::TempDir dir;
  const auto path = dir.write("taken.png", "mine");
  // The call must report failure and also leave the old content, which is read back next.
  EXPECT_FALSE(write_png_file(solid(1, 1, {0, 0, 0, 255}), path.string()).has_value());
  EXPECT_EQ(testing_support::read_file(path), "mine");
}

}  // namespace
}  // namespace picture
