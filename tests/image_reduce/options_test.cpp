/*
 * Checks the validation of reduce options, with one test instance per table row: a row either
 * comes back as the same options or fails with its message.
 */
#include "image_reduce/options.h"

#include <optional>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace image_reduce {
namespace {

using testing_support::FailsWith;
using testing_support::HasValue;

constexpr const char* kSideMessage = "The longest side must be between 16 and 65535 pixels";

struct Case {
  std::optional<std::uint32_t> max_side;
  std::uint8_t quality;
  const char* refusal;  // nullptr: the options pass
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Quality is cast to int because a uint8_t would be streamed as a character.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "max_side=" << (c.max_side ? std::to_string(*c.max_side) : "none") << " quality=" << int(c.quality);
}

class CheckOptions : public ::testing::TestWithParam<Case> {};

TEST_P(CheckOptions, PassesOrGivesTheFirstRefusal) {
  const Case& c = GetParam();
  const auto result = check_image_reduce_options(c.max_side, /*to_jpeg=*/true, c.quality);
  if (c.refusal == nullptr) {
    EXPECT_THAT(result, HasValue(ImageReduceOptions{c.max_side, true, c.quality}));
  } else {
    EXPECT_THAT(result, FailsWith(base::ErrorKind::invalid_input, std::string(c.refusal)));
  }
}

// Each limit is tested on both sides: 15 and 16, 65535 and 65536, 0 and 1, 100 and 101. The last
// row breaks both rules and expects the quality message, which fixes the order of the checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOptions,
    ::testing::Values(Case{std::nullopt, 0, "JPEG quality must be between 1 and 100, not 0"},
                      Case{std::nullopt, 101, "JPEG quality must be between 1 and 100, not 101"},
                      Case{std::nullopt, 255, "JPEG quality must be between 1 and 100, not 255"},
                      Case{std::nullopt, 1, nullptr}, Case{std::nullopt, 100, nullptr},
                      Case{15, 80, kSideMessage}, Case{65536, 80, kSideMessage}, Case{0, 80, kSideMessage},
                      Case{16, 80, nullptr}, Case{65535, 80, nullptr},
                      Case{10, 0, "JPEG quality must be between 1 and 100, not 0"}));

TEST(CheckOptionsFlag, KeepsToJpegAsGiven) {
  EXPECT_THAT(check_image_reduce_options(800, /*to_jpeg=*/false, 75),
              HasValue(ImageReduceOptions{800, false, 75}));
}

}  // namespace
}  // namespace image_reduce
