#include "os/text.h"

#include <gtest/gtest.h>

namespace os {
namespace {

TEST(LowerCase, UsesTheFullMappingWithFinalSigma) {
  EXPECT_EQ(lower_case("ABC äÖ"), "abc äö");
  EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος");  // the last letter becomes U+03C2
  EXPECT_EQ(lower_case("ΣΑ"), "σα");
  EXPECT_EQ(lower_case("İ"), "i\xCC\x87");  // one letter becomes two code points
}

TEST(LowerCase, LeavesInvalidUtf8Alone) { EXPECT_EQ(lower_case("A\xFF"), "A\xFF"); }

}  // namespace
}  // namespace os
