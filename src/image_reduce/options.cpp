/*
 * Checks the raw choices of a reduction and returns them as one value, or the first range error
 * found.
 */
#include "image_reduce/options.h"

#include <string>

namespace image_reduce {

base::Result<ImageReduceOptions> check_image_reduce_options(std::optional<std::uint32_t> max_side, bool to_jpeg,
                                                            std::uint8_t quality) {
  if (quality < 1 || quality > 100) {
    return base::fail(base::ErrorKind::invalid_input,
                      "JPEG quality must be between 1 and 100, not " + std::to_string(quality));
  }
  // An absent bound skips this test, while a given 0 is refused rather than read as no limit.
  if (max_side && (*max_side < 16 || *max_side > 65535)) {
    return base::fail(base::ErrorKind::invalid_input, "The longest side must be between 16 and 65535 pixels");
  }
  return ImageReduceOptions{max_side, to_jpeg, quality};
}

}  // namespace image_reduce
