#include "image_reduce/estimate.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "image_reduce/reduce.h"

namespace image_reduce {
namespace {

/// A picture with what photos have: broad gradients, edges and a little noise.
picture::Raster photo_like(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  return image_fixtures::raster(width, height, channels, [&](std::uint32_t x, std::uint32_t y, int c) {
    const double u = double(x) / width;
    const double v = double(y) / height;
    double value = 128 + 90 * std::sin(6 * u + 2 * c) * std::cos(5 * v - c);
    if ((x / 97 + y / 89) % 3 == 0) value = 255 - value;  // hard edges
    value += double((x * 2654435761u ^ y * 40503u ^ unsigned(c) * 977u) >> 27) - 16;  // noise of ±16
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
  });
}

TEST(SampleImageTest, TheSampleFitsTheSampleSideWithTheSourcesSize) {
  const std::string jpeg =
      picture::encode_jpeg(image_fixtures::photo(2000, 1500), 80, image_fixtures::icc_profile("RGB ")).value();
  auto sample = sample_image(jpeg);
  ASSERT_TRUE(sample.has_value()) << sample.error().message;
  EXPECT_EQ(sample->sample.width, 1024u);
  EXPECT_EQ(sample->sample.height, 768u);
  EXPECT_EQ(sample->width, 2000u);
  EXPECT_EQ(sample->height, 1500u);
  EXPECT_EQ(sample->icc_len, 132u);
  EXPECT_FALSE(sample->is_png);
  auto refused = sample_image("text");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kNotAnImage);
}

// A picture smaller than the sample side is its own sample: the estimate is the encoded size itself.
TEST(EstimateReducedSizeTest, ASmallPictureIsEncodedAsItIs) {
  const picture::Raster pixels = photo_like(800, 600, 3);
  const std::string jpeg = picture::encode_jpeg(pixels, 95, std::nullopt).value();
  auto sample = sample_image(jpeg);
  ASSERT_TRUE(sample.has_value());
  const ImageReduceOptions options{std::nullopt, false, 70};
  const std::string encoded =
      encode_reduced_image(sample->sample, true, 70, std::nullopt, PngCompression::fast).value();
  EXPECT_EQ(estimate_reduced_size(*sample, options), encoded.size());
  EXPECT_EQ(estimate_reduced_size(*sample, ImageReduceOptions{5000, false, 70}), encoded.size());
}

// The estimate against the real reduction of the same files. Measured ratios (estimate / real) on these
// fixtures: 0.935, 0.943, 0.701, 0.957, 0.876. The low one is the noisy picture kept at its full size: the
// sample's box averages the pixel noise away, and the noise is what costs bytes at full size. The
// tolerance is kept just above the measured spread, so a change to either side that moves them apart fails.
TEST(EstimateReducedSizeTest, LiesNearTheRealReduction) {
  constexpr double kTolerance = 0.32;
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::uint8_t channels;
    bool png;
    ImageReduceOptions options;
  };
  const std::vector<Case> cases = {
      {"3000x2000 JPEG to 1920 at 85", 3000, 2000, 3, false, {1920, false, 85}},
      {"3000x2000 JPEG to 800 at 70", 3000, 2000, 3, false, {800, false, 70}},
      {"2400x1600 JPEG kept at 60", 2400, 1600, 3, false, {std::nullopt, false, 60}},
      {"1600x1200 PNG to 1280", 1600, 1200, 3, true, {1280, false, 85}},
      {"1600x1200 RGBA PNG to JPEG", 1600, 1200, 4, true, {std::nullopt, true, 80}},
  };
  for (const Case& c : cases) {
    const picture::Raster pixels = photo_like(c.width, c.height, c.channels);
    const std::string source = c.png ? picture::encode_png(pixels, PngCompression::fast, std::nullopt).value()
                                     : picture::encode_jpeg(pixels, 95, std::nullopt).value();
    auto real = reduce_image(source, c.options);
    ASSERT_TRUE(real.has_value()) << c.what;
    auto sample = sample_image(source);
    ASSERT_TRUE(sample.has_value()) << c.what;
    const std::optional<std::uint64_t> estimate = estimate_reduced_size(*sample, c.options);
    ASSERT_TRUE(estimate.has_value()) << c.what;
    const double ratio = double(*estimate) / double(real->bytes.size());
    std::printf("%s: estimate %llu, real %zu, ratio %.3f\n", c.what, static_cast<unsigned long long>(*estimate),
                real->bytes.size(), ratio);
    EXPECT_NEAR(ratio, 1.0, kTolerance) << c.what;
  }
}

}  // namespace
}  // namespace image_reduce
