/*
 * Predicts the size of a reduced copy from encodings of at most 1,024 pixels a side. sample_image
 * does the decoding once and keeps a small picture with the source's size, format and profile
 * length. estimate_reduced_size only reads that sample, so it can run again for other options. It
 * measures the payload without the format's fixed overhead, which does not grow with the picture,
 * and adds overhead and profile length at the end.
 */
#include "image_reduce/estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image_reduce/reduce.h"

namespace image_reduce {
namespace {

/// A picture's encoded payload and its pixel count.
struct Measure {
  double payload = 0;
  double pixels = 0;
};

std::optional<Measure> measure(const picture::Raster& pixels, bool as_jpeg, std::uint8_t quality, double overhead) {
  auto encoded = encode_reduced_image(pixels, as_jpeg, quality, std::nullopt, PngCompression::fast);
  if (!encoded) return std::nullopt;
  const double size = static_cast<double>(encoded->size());
  // The floor of 1 keeps the payload above zero, so the logarithms taken of it stay finite.
  double payload = size > overhead ? size - overhead : 1;
  if (!as_jpeg) payload *= 0.87;
  return Measure{payload, double(pixels.width) * pixels.height};
}

picture::Raster fitted_by_triangle(const picture::Raster& sample, std::uint32_t side) {
  const auto [width, height] = fitted_size(sample.width, sample.height, side);
  if (width == sample.width && height == sample.height) return sample;
  return picture::resample_triangle(sample, width, height);
}

std::uint64_t saturated(double value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0)) return 0;
  // As a double the literal rounds to 2^64, which no longer fits; converting such a value would be
  // undefined.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::round(value));
}

}  // namespace

base::Result<ImageSample> sample_image(std::string_view bytes) {
  auto decoded = decode_reducible_image(bytes);
  if (!decoded) return base::fail(std::move(decoded.error()));
  ImageSample sample;
  sample.width = decoded->pixels.width;
  sample.height = decoded->pixels.height;
  sample.is_png = decoded->is_png;
  sample.icc_len = decoded->icc_profile ? decoded->icc_profile->size() : 0;
  const auto [width, height] = fitted_size(sample.width, sample.height, kSampleSide);
  sample.sample = width == sample.width && height == sample.height
                      ? std::move(decoded->pixels)
                      : picture::resample_box_contribution(decoded->pixels, width, height);
  return sample;
}

std::optional<std::uint64_t> estimate_reduced_size(const ImageSample& sample, const ImageReduceOptions& options) {
  const bool as_jpeg = !sample.is_png || options.to_jpeg;
  const double overhead = as_jpeg ? 620 : 60;
  const std::uint32_t longer = std::max(sample.width, sample.height);
  const std::uint32_t target = options.max_side ? std::min(*options.max_side, longer) : longer;
  const std::uint32_t side = std::max(sample.sample.width, sample.sample.height);
  double payload = 0;
  // Here the sample can be scaled to the exact target, so its payload needs no carrying over. A
  // source of up to 1,024 pixels a side ends here, since its sample is the full picture.
  if (target <= side) {
    auto measured = measure(fitted_by_triangle(sample.sample, target), as_jpeg, options.quality, overhead);
    if (!measured) return std::nullopt;
    payload = measured->payload;
  } else {
    auto whole = measure(sample.sample, as_jpeg, options.quality, overhead);
    if (!whole) return std::nullopt;
    auto half = measure(fitted_by_triangle(sample.sample, std::max<std::uint32_t>(side / 2, 1)), as_jpeg,
                        options.quality, overhead);
    if (!half) return std::nullopt;
    // A 4000 × 3000 source has a 1024 × 768 sample, whose half has a quarter of the pixels.
    // Payloads of 100,000 and 30,000 give k = ln 3.33 / ln 4, about 0.87. A target of 2000 × 1500
    // has 3.81 times the sample's pixels, so the payload becomes about 320,000.
    double k = std::log(whole->payload / half->payload) / std::log(whole->pixels / half->pixels);
    // NaN is caught first because clamp would pass it through.
    k = std::isnan(k) ? 1 : std::clamp(k, 0.4, 1.0);
    const double scale = double(target) / longer;
    const double pixels = (sample.width * scale) * (sample.height * scale);
    payload = whole->payload * std::pow(pixels / whole->pixels, k);
  }
  const std::uint64_t rounded = saturated(payload);
  const auto extra = static_cast<std::uint64_t>(overhead) + sample.icc_len;
  // Compares with the room left, since the sum itself could wrap.
  return rounded > std::numeric_limits<std::uint64_t>::max() - extra ? std::numeric_limits<std::uint64_t>::max()
                                                                     : rounded + extra;
}

}  // namespace image_reduce
