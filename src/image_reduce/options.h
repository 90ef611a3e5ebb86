#pragma once
/// The options of an image reduction, checked once before any image is read.

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace image_reduce {

/// Options that passed `check_image_reduce_options`.
struct ImageReduceOptions {
  std::optional<std::uint32_t> max_side;  ///< longest side of a reduced image in pixels; absent keeps the size
  bool to_jpeg = false;                   ///< PNG sources are written as JPEG
  std::uint8_t quality = 0;               ///< JPEG quality, 1 to 100

  friend bool operator==(const ImageReduceOptions&, const ImageReduceOptions&) = default;
};

/// The options, or an `invalid_input` error. The quality is checked first and must lie in 1..100
/// ("JPEG quality must be between 1 and 100, not <quality>"); a longest side, when given, must lie in
/// 16..65535 ("The longest side must be between 16 and 65535 pixels"). Only the first failing check is
/// reported.
base::Result<ImageReduceOptions> check_image_reduce_options(std::optional<std::uint32_t> max_side, bool to_jpeg,
                                                            std::uint8_t quality);

}  // namespace image_reduce
