/*
 * Checks the way from the bytes of a JPEG or PNG to its reduced copy, step by step and end to end:
 * recognising the format, decoding, fitting to a longest side and encoding again. Sources are made
 * in memory from generated rasters, or more directly where a case needs ink colours, 16-bit
 * samples or a bare header. Results are decoded again or read at byte level by small helpers, so
 * the layout of the written file is asserted as well as its pixels.
 */
#include "image_reduce/reduce.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include "image_fixtures.h"
#include "support/matchers.h"

namespace image_reduce {
namespace {

using image_fixtures::big32;
using image_fixtures::photo;
using image_fixtures::png_chunk;
using image_fixtures::raster;
using testing::HasSubstr;
using testing::StartsWith;

std::string jpeg_of(const picture::Raster& pixels, int quality = 90,
                    const std::optional<std::string>& profile = std::nullopt) {
  return picture::encode_jpeg(pixels, quality, profile).value();
}
std::string png_of(const picture::Raster& pixels, const std::optional<std::string>& profile = std::nullopt) {
  return picture::encode_png(pixels, picture::PngCompression::fast, profile).value();
}

ImageReduceOptions options(std::optional<std::uint32_t> max_side, bool to_jpeg = false, std::uint8_t quality = 85) {
  return ImageReduceOptions{max_side, to_jpeg, quality};
}

/// The segments of a JPEG before its scan: (marker, payload).
std::vector<std::pair<int, std::string>> jpeg_segments(const std::string& jpeg) {
  std::vector<std::pair<int, std::string>> segments;
  // Starts after the two bytes of the SOI marker, which has no length field.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const int marker = static_cast<unsigned char>(jpeg[at + 1]);
    // The big-endian length counts its own two bytes but not the marker. A length of 16 therefore
    // means 14 bytes of payload, with the next marker 18 bytes after this one.
    const std::size_t length = std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                               static_cast<unsigned char>(jpeg[at + 3]);
    segments.emplace_back(marker, jpeg.substr(at + 4, length - 2));
    // Entropy-coded data follows the scan header and has no length field, so the walk cannot go
    // past it.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

// IHDR comes first in a PNG: 8 bytes of signature, 4 of length and 4 of type put its data at 16.
// Width and height take 8 more, which leaves the bit depth at 24 and the colour type at 25.
std::uint8_t png_bit_depth(const std::string& png) { return static_cast<std::uint8_t>(png[24]); }
std::uint8_t png_colour_type(const std::string& png) { return static_cast<std::uint8_t>(png[25]); }

TEST(SplitImageNameTest, OnlyJpegAndPngExtensionsOfTheNameCount) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  // Only the text after the last dot counts, in either case, and it is returned with its case
  // unchanged. A name with nothing before the dot, such as ".png", is refused.
  const std::vector<std::pair<std::string, Split>> cases = {
      {"photo.JPG", std::pair<std::string, std::string>{"photo", "JPG"}},
      {"photo.backup.JPG", std::pair<std::string, std::string>{"photo.backup", "JPG"}},
      {"logo.png", std::pair<std::string, std::string>{"logo", "png"}},
      {"image.jpeg", std::pair<std::string, std::string>{"image", "jpeg"}},
      {"archive.png.zip", std::nullopt},
      {".png", std::nullopt},
      {"notes.txt", std::nullopt},
      {"clip.gif", std::nullopt},
      {"png", std::nullopt},
      {"x.", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(split_image_name(name), expected) << name;
}

// The content decides, never the name; each known foreign format and each unknown content has its message.
TEST(DecodeReducibleImageTest, RecognisesTheFormatByItsFirstBytes) {
  // Literals with embedded zero bytes carry an explicit length, as they would otherwise end at the
  // first zero. The ftypavif literal is split because the hex escape before it would also take in
  // the letter f. A bare two-byte JPEG start is too short to count as an image.
  const std::vector<std::pair<std::string, std::string_view>> refused = {
      {"GIF89a" + std::string(20, '\0'), kOtherFormat},
      {"GIF87a" + std::string(20, '\0'), kOtherFormat},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), kOtherFormat},
      {std::string("MM\0*\0\0\0\x08", 8), kOtherFormat},
      {std::string("II*\0\x08\0\0\0", 8), kOtherFormat},
      {"BM" + std::string(30, '\0'), kOtherFormat},
      {std::string("\0\0\1\0\1\0", 6), kOtherFormat},
      {std::string("\0\0\0\x1c" "ftypavif", 12), kOtherFormat},
      {"P6\n2 2\n255\n", kOtherFormat},
      {"farbfeld" + std::string(8, '\0'), kOtherFormat},
      {"qoif" + std::string(10, '\0'), kOtherFormat},
      {"#?RADIANCE\n", kOtherFormat},
      {"plain text, not a picture\n", kNotAnImage},
      {"", kNotAnImage},
      {"\xFF\xD8", kNotAnImage},
  };
  for (const auto& [bytes, message] : refused) {
    auto decoded = decode_reducible_image(bytes);
    ASSERT_FALSE(decoded.has_value()) << bytes;
    EXPECT_EQ(decoded.error().message, message) << bytes;
  }
  // A file named x.png that holds JPEG data stays JPEG, and the other way round.
  auto jpeg = decode_reducible_image(jpeg_of(photo(40, 30)));
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error().message;
  EXPECT_FALSE(jpeg->is_png);
  auto reduced = reduce_image(jpeg_of(photo(40, 30)), options(std::nullopt, /*to_jpeg=*/false));
  ASSERT_TRUE(reduced.has_value());
  EXPECT_TRUE(reduced->is_jpeg);
  auto png = decode_reducible_image(png_of(photo(40, 30)));
  ASSERT_TRUE(png.has_value()) << png.error().message;
  EXPECT_TRUE(png->is_png);
}

TEST(DecodeReducibleImageTest, RefusesAnAnimatedPngBeforeDecodingButNotAnAcTlAfterItsPixels) {
  const std::string png = png_of(photo(20, 20));
  // The acTL data is a frame count of 2 and a play count of 0. What matters to the test is where
  // the chunk stands: before IDAT it marks an animation, after the pixels it is ignored.
  const std::string animation = png_chunk("acTL", big32(2) + big32(0));
  auto animated = decode_reducible_image(image_fixtures::insert_chunk(png, animation, "IDAT"));
  ASSERT_FALSE(animated.has_value());
  EXPECT_EQ(animated.error().message, kAnimatedPng);
  auto late = decode_reducible_image(image_fixtures::insert_chunk(png, animation, "IEND"));
  EXPECT_TRUE(late.has_value()) << late.error().message;
}

TEST(DecodeReducibleImageTest, DamagedAndOversizedFilesCannotBeRead) {
  const std::string png = png_of(photo(20, 20));
  auto truncated = decode_reducible_image(png.substr(0, png.size() / 2));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_THAT(truncated.error().message, StartsWith("cannot read the image: "));
  // 20000 × 20000 RGBA would take 1.6 GB: refused from the header, before any pixel.
  const std::string header = big32(20000) + big32(20000) + std::string{8, 6, 0, 0, 0};
  // png_chunk computes real CRCs, so the header is well formed and the refusal comes from its
  // size: 20000 × 20000 × 4 is 1,600,000,000 bytes against a limit of 536,870,912.
  const std::string huge = std::string(image_fixtures::kPngSignature) + png_chunk("IHDR", header) +
                           png_chunk("IDAT", "") + png_chunk("IEND", "");
  auto capped = decode_reducible_image(huge);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().message, "cannot read the image: the picture would take more than 512 MiB");
  auto jpeg = jpeg_of(photo(20, 20));
  auto cut = decode_reducible_image(jpeg.substr(0, 200));
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error().message, StartsWith("cannot read the image: "));
}

// A 16 × 16 JPEG of one four-ink colour, stored as `space` (CMYK, or YCCK which libjpeg makes from it) with
// the Adobe marker, as scanners and print workflows write them.
std::string ink_jpeg(J_COLOR_SPACE space, std::array<std::uint8_t, 4> inks) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler must be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and the caller must free
  // it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // Defaults depend on in_color_space, so that is set first. They also choose a file colour space
  // and quality tables, so the two calls that follow must come after this one or their choices
  // would be overwritten.
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, space);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(16 * 4);
  // The picture is one flat colour, so a single row is filled once and written 16 times.
  for (std::size_t x = 0; x < 16; ++x) std::copy(inks.begin(), inks.end(), row.begin() + static_cast<std::ptrdiff_t>(x * 4));
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  // Finishing flushes the last bytes and sets buffer and size, so neither may be read before this
  // call. Destroying the compressor does not release the buffer, hence the free after the copy.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

TEST(DecodeReducibleImageTest, CmykAndYcckJpegsComeOutAsRgbFromInvertedInks) {
  struct Case {
    const char* name;
    J_COLOR_SPACE space;
    std::array<std::uint8_t, 4> inks;  // as stored: 255 minus each ink
    std::array<int, 3> rgb;
  };
  // With inverted inks each channel is the stored ink times the stored black over 255. For magenta
  // over half black, 255 × 128 / 255 gives 128 for red and blue, and 0 × 128 / 255 gives 0 for
  // green.
  const Case cases[] = {
      {"CMYK, no ink", JCS_CMYK, {255, 255, 255, 255}, {255, 255, 255}},
      {"CMYK, full cyan", JCS_CMYK, {0, 255, 255, 255}, {0, 255, 255}},
      {"CMYK, half black", JCS_CMYK, {255, 255, 255, 128}, {128, 128, 128}},
      {"CMYK, magenta over half black", JCS_CMYK, {255, 0, 255, 128}, {128, 0, 128}},
      {"YCCK, full cyan", JCS_YCCK, {0, 255, 255, 255}, {0, 255, 255}},
      {"YCCK, half black", JCS_YCCK, {255, 255, 255, 128}, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = picture::decode_jpeg_raster(ink_jpeg(c.space, c.inks));
    ASSERT_THAT(decoded, testing_support::IsOk());
    ASSERT_EQ(decoded->pixels.channels, 3);
    // Guards the indexing below: the middle pixel starts at sample 408 of 768.
    ASSERT_EQ(decoded->pixels.samples.size(), 16u * 16u * 3u);
    // The middle pixel; quality 100 leaves the colour within a few levels.
    const std::size_t at = (8 * 16 + 8) * 3;
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(decoded->pixels.samples[at + channel], c.rgb[channel], 4) << "channel " << channel;
    }
  }
}

TEST(FittedSizeTest, ShrinksTheLongerSideToTheBoundAndNeverEnlarges) {
  struct Case {
    std::uint32_t width, height;
    std::optional<std::uint32_t> max_side;
    std::uint32_t out_width, out_height;
  };
  // The other side follows the same ratio: 3000 × 1920 / 4000 is 1440. It never drops below one
  // pixel: 3 × 16 / 10000 is about 0.005, yet the expected width is 1.
  const std::vector<Case> cases = {
      {4000, 3000, 1920, 1920, 1440}, {3000, 4000, 1920, 1440, 1920}, {1920, 1080, 1920, 1920, 1080},
      {800, 600, 1920, 800, 600},     {10000, 3, 1920, 1920, 1},      {4000, 3000, std::nullopt, 4000, 3000},
      {3, 10000, 16, 1, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted_size(c.width, c.height, c.max_side), std::make_pair(c.out_width, c.out_height))
        << c.width << "x" << c.height;
  }
  const picture::Raster small = photo(80, 60);
  // A picture already within the bound must come back with identical samples, not resampled ones.
  EXPECT_EQ(shrink_to_fit(small, 1920).samples, small.samples);
  const picture::Raster shrunk = shrink_to_fit(photo(400, 300, 4), 192);
  EXPECT_EQ(std::make_pair(shrunk.width, shrunk.height), std::make_pair(192u, 144u));
  EXPECT_EQ(shrunk.channels, 4);
}

// The copy looks as the source was displayed: turned upright, then fitted, and no EXIF is written.
TEST(ReduceImageTest, AppliesTheExifOrientationAndWritesNoExif) {
  // Orientation 6 needs a quarter turn to display upright, so 4000 × 3000 becomes 3000 × 4000 and
  // then fits as 1440 × 1920. Without the turn the result would be 1920 × 1440.
  const std::string source = image_fixtures::with_exif_orientation(jpeg_of(photo(4000, 3000), 80), 6);
  auto reduced = reduce_image(source, options(1920));
  ASSERT_TRUE(reduced.has_value()) << reduced.error().message;
  auto decoded = picture::decode_jpeg_raster(reduced->bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixels.width, 1440u);
  EXPECT_EQ(decoded->pixels.height, 1920u);
  // 0xE1 is APP1, the segment that carries Exif.
  for (const auto& [marker, payload] : jpeg_segments(reduced->bytes)) EXPECT_NE(marker, 0xE1);
}

TEST(EncodeReducedImageTest, AlphaIsDroppedOnlyWhenOpaqueAndCompositedOverWhiteForJpeg) {
  // Channel 3 is alpha, here 255 throughout, so the PNG can be written as plain RGB, colour type
  // 2.
  const auto opaque = raster(16, 16, 4, [](auto x, auto, int c) { return std::uint8_t(c == 3 ? 255 : x * 10); });
  auto rgb = encode_reduced_image(opaque, /*as_jpeg=*/false, 85, std::nullopt, PngCompression::best);
  ASSERT_TRUE(rgb.has_value());
  EXPECT_EQ(png_colour_type(*rgb), 2);
  auto almost = opaque;
  // Sample 3 is the alpha of the first pixel. One value below 255 is enough to keep the channel,
  // giving colour type 6.
  almost.samples[3] = 254;
  EXPECT_EQ(png_colour_type(encode_reduced_image(almost, false, 85, std::nullopt, PngCompression::best).value()), 6);
  const auto gray_alpha = raster(16, 16, 2, [](auto, auto, int c) { return std::uint8_t(c == 1 ? 100 : 50); });
  EXPECT_EQ(png_colour_type(encode_reduced_image(gray_alpha, false, 85, std::nullopt, PngCompression::fast).value()),
            4);

  // Black at alpha 128 over white leaves 255 × (255 - 128) / 255 = 127 in each channel.
  const auto half_black = raster(16, 16, 4, [](auto, auto, int c) { return std::uint8_t(c == 3 ? 128 : 0); });
  auto jpeg = encode_reduced_image(half_black, /*as_jpeg=*/true, 100, std::nullopt, PngCompression::best);
  ASSERT_TRUE(jpeg.has_value());
  auto back = picture::decode_jpeg_raster(*jpeg);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->pixels.channels, 3);
  EXPECT_EQ(std::vector<int>(back->pixels.samples.begin(), back->pixels.samples.begin() + 3),
            (std::vector<int>{127, 127, 127}));
  // Fully transparent pixels become pure white whatever their stored gray, and a gray source stays
  // a one-channel JPEG.
  const auto transparent = raster(16, 16, 2, [](auto, auto, int) { return std::uint8_t(0); });
  auto white = picture::decode_jpeg_raster(
      encode_reduced_image(transparent, true, 100, std::nullopt, PngCompression::best).value());
  ASSERT_TRUE(white.has_value());
  EXPECT_EQ(white->pixels.channels, 1);
  EXPECT_EQ(white->pixels.samples[0], 255);
}

TEST(ReduceImageTest, SixteenBitPngsBecomeEightBit) {
  std::string row;
  // Samples are 16-bit big-endian, six bytes per pixel. Repeating the byte x * 30 makes the red
  // sample x * 30 × 257, which scales back to exactly x * 30 in 8 bits.
  for (int x = 0; x < 8; ++x) row += std::string{char(x * 30), char(x * 30), char(0x80), char(0), char(0xFF), char(0xFF)};
  const std::string source = image_fixtures::handmade_png(8, 4, 16, 2, row);
  auto reduced = reduce_image(source, options(std::nullopt));
  ASSERT_TRUE(reduced.has_value()) << reduced.error().message;
  EXPECT_FALSE(reduced->is_jpeg);
  EXPECT_EQ(png_bit_depth(reduced->bytes), 8);
  EXPECT_EQ(png_colour_type(reduced->bytes), 2);
  auto decoded = picture::decode_png_raster(reduced->bytes);
  ASSERT_TRUE(decoded.has_value());
  // Red of the last pixel in the first row, 7 × 30.
  EXPECT_EQ(decoded->pixels.samples[3 * 7], 210);  // 210 × 257 of 65535
  EXPECT_EQ(decoded->pixels.samples[2], 255);
}

TEST(EncodeReducedImageTest, ClampsTheQualityAndFailsOnSidesTheJpegFormatCannotHold) {
  const picture::Raster pixels = photo(64, 48);
  auto encode = [&](std::uint8_t quality) {
    return encode_reduced_image(pixels, true, quality, std::nullopt, PngCompression::best).value();
  };
  EXPECT_EQ(encode(0), encode(1));
  EXPECT_EQ(encode(255), encode(100));
  // Shows that quality changes the output at all; without this the two equalities above could hold
  // for an encoder that ignored it.
  EXPECT_NE(encode(1), encode(100));

  // JPEG stores each side in 16 bits, so 70000 cannot be written. PNG can hold it, which lets the
  // source decode and moves the failure to the encoding step.
  const std::string wide = png_of(raster(70000, 10, 1, [](auto x, auto, int) { return std::uint8_t(x); }));
  auto refused = reduce_image(wide, options(std::nullopt, /*to_jpeg=*/true));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message, StartsWith("cannot write the image: "));
}

// A profile survives only when it names the colour space of the output.
TEST(EncodeReducedImageTest, KeepsOnlyAProfileOfTheOutputsColourSpace) {
  const std::string gray_profile = image_fixtures::icc_profile("GRAY");
  const std::string rgb_profile = image_fixtures::icc_profile("RGB ");
  struct Case {
    const char* what;
    picture::Raster pixels;
    bool as_jpeg;
    std::optional<std::string> profile;
    bool kept;
  };
  // The fixture profile names its colour space in bytes 16 to 19, so a 19-byte cut ends inside
  // that field. Gray with alpha counts as gray: it keeps a GRAY profile and loses an RGB one.
  const std::vector<Case> cases = {
      {"gray JPEG, GRAY profile", photo(32, 32, 1), true, gray_profile, true},
      {"RGB JPEG, RGB profile", photo(32, 32, 3), true, rgb_profile, true},
      {"RGB JPEG, CMYK profile", photo(32, 32, 3), true, image_fixtures::icc_profile("CMYK"), false},
      {"RGB JPEG, 19-byte profile", photo(32, 32, 3), true, rgb_profile.substr(0, 19), false},
      {"gray JPEG, RGB profile", photo(32, 32, 1), true, rgb_profile, false},
      {"RGB PNG, RGB profile", photo(32, 32, 3), false, rgb_profile, true},
      {"gray-alpha PNG, RGB profile", photo(32, 32, 2), false, rgb_profile, false},
      {"gray-alpha PNG, GRAY profile", photo(32, 32, 2), false, gray_profile, true},
  };
  for (const Case& c : cases) {
    auto encoded = encode_reduced_image(c.pixels, c.as_jpeg, 85, c.profile, PngCompression::best);
    ASSERT_TRUE(encoded.has_value()) << c.what << ": " << encoded.error().message;
    auto decoded = c.as_jpeg ? picture::decode_jpeg_raster(*encoded) : picture::decode_png_raster(*encoded);
    ASSERT_TRUE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded->icc_profile.has_value(), c.kept) << c.what;
    // The expectation above does not stop the test, so the profile is checked again before it is
    // dereferenced.
    if (c.kept && decoded->icc_profile) {
      EXPECT_EQ(*decoded->icc_profile, *c.profile) << c.what;
    }
  }
}

// libjpeg's standard tables, scaled by its quality rule, in the zigzag order the DQT segment holds.
TEST(EncodeReducedImageTest, JpegIsBaselineWithScaledStandardTablesAndNoSubsampling) {
  constexpr std::array<int, 64> kLuminance = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
      69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
      81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  constexpr std::array<int, 64> kChrominance = {
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  // Entry k is the row-by-row index of the k-th value in the file. For example k = 2 gives 8, the
  // first entry of the second row.
  constexpr std::array<int, 64> kZigzag = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  // This is the libjpeg rule for qualities of 50 and above; 75 gives a scale of 50 percent. The
  // first luminance entry becomes (16 × 50 + 50) / 100 = 8 in integer division.
  const int scale = 200 - 2 * 75;
  auto scaled = [&](const std::array<int, 64>& base, int k) {
    return std::clamp((base[kZigzag[k]] * scale + 50) / 100, 1, 255);
  };
  const std::string jpeg = encode_reduced_image(photo(64, 48), true, 75, std::nullopt, PngCompression::best).value();
  std::vector<std::string> tables;
  bool saw_frame = false;
  for (const auto& [marker, payload] : jpeg_segments(jpeg)) {
    EXPECT_NE(marker, 0xE1) << "no EXIF";
    EXPECT_NE(marker, 0xC2) << "not progressive";
    if (marker == 0xDB) {
      // A table takes 65 bytes, one for precision and number and 64 for its values. One segment
      // may hold several, so the loop works whether the encoder writes them together or apart.
      for (std::size_t at = 0; at + 65 <= payload.size(); at += 65) tables.push_back(payload.substr(at, 65));
    }
    if (marker == 0xC0) {
      saw_frame = true;
      ASSERT_EQ(payload[5], 3);  // components
      // The component count at byte 5 is followed by three bytes per component: id, sampling
      // factors, table number. 0x11 means 1 × 1 sampling, so chroma keeps full resolution.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(payload[6 + c * 3 + 1]), 0x11) << c;
    }
    if (marker == 0xE0) {
      EXPECT_EQ(payload.substr(0, 5), std::string("JFIF\0", 5));
      EXPECT_EQ(payload[7], 0);  // no units
      // Both densities are 1, which with no units states only a square pixel shape.
      EXPECT_EQ(payload.substr(8, 4), std::string("\0\1\0\1", 4));
    }
  }
  EXPECT_TRUE(saw_frame) << "a baseline frame";
  // Must stop the test on a mismatch, since both tables are indexed below: luminance first, then
  // chrominance.
  ASSERT_EQ(tables.size(), 2u);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(static_cast<unsigned char>(tables[0][1 + k]), scaled(kLuminance, k)) << k;
    EXPECT_EQ(static_cast<unsigned char>(tables[1][1 + k]), scaled(kChrominance, k)) << k;
  }
}

TEST(EncodeReducedImageTest, PngHoldsOnlyItsHeaderProfilePixelsAndEnd) {
  const std::string with_profile =
      encode_reduced_image(photo(64, 48), false, 85, image_fixtures::icc_profile("RGB "), PngCompression::best)
          .value();
  std::vector<std::string> types = image_fixtures::png_chunk_types(with_profile);
  // Pixel data may be split over several IDAT chunks. Only adjacent repeats are collapsed, so a
  // chunk type that came back later in the file would still show.
  types.erase(std::unique(types.begin(), types.end()), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
  const std::string plain = encode_reduced_image(photo(64, 48), false, 85, std::nullopt, PngCompression::best).value();
  types = image_fixtures::png_chunk_types(plain);
  types.erase(std::unique(types.begin(), types.end()), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(png_bit_depth(plain), 8);
}

}  // namespace
}  // namespace image_reduce
