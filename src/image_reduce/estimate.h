#pragma once
/// The size a reduction would give, told from a sample of the image: decoded once and scaled to at most
/// 1,024 pixels on its longer side, the sample is encoded with the chosen options and the encoded size is
/// carried over to the pixel count of the real output.

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "image_reduce/options.h"
#include "picture/raster.h"

namespace image_reduce {

/// The longer side of a sample at most.
inline constexpr std::uint32_t kSampleSide = 1024;

/// The analysis of one image kept for its estimates.
struct ImageSample {
  picture::Raster sample;    ///< the upright picture, shrunk with the one-contribution box to fit 1,024 pixels
  std::uint64_t icc_len = 0; ///< the source's ICC profile length, 0 without one
  std::uint32_t width = 0;   ///< the upright source's size
  std::uint32_t height = 0;
  bool is_png = false;
};

/// The sample of a file's bytes, or the message of `decode_reducible_image`.
[[nodiscard]] base::Result<ImageSample> sample_image(std::string_view bytes);

/// The estimated size of the copy `reduce_image` would write with `options`: the sample (or a triangle-
/// filtered copy of it at the target size) encoded with the fast PNG setting and no profile, less the
/// format's fixed overhead (620 bytes for JPEG, 60 for PNG, whose payload also counts 0.87); when the
/// target is larger than the sample, the sample and its half are encoded and the payload is carried over
/// as pixels^k (k from the two, within 0.4..1). None when the encoder fails.
std::optional<std::uint64_t> estimate_reduced_size(const ImageSample& sample, const ImageReduceOptions& options);

}  // namespace image_reduce
