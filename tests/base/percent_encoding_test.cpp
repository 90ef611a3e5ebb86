/*
 * Checks percent encoding in both directions, with slashes encoded or kept, and the two ways of
 * treating malformed escapes. Each encoding case is also decoded again, so one table covers the
 * round trip.
 */
#include "base/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace base {
namespace {

TEST(PercentEncoding, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string bytes;
    Slashes slashes;
    std::string encoded;
  };
  // The explicit length 3 keeps the zero byte in the last sample, which a plain literal would end
  // at.
  const Case cases[] = {
      {"AZaz09-._~", Slashes::encoded, "AZaz09-._~"},
      {"a b/c", Slashes::encoded, "a%20b%2Fc"},
      {"a b/c", Slashes::kept, "a%20b/c"},
      {"100%", Slashes::encoded, "100%25"},
      {"\xC3\xA9\xFF", Slashes::encoded, "%C3%A9%FF"},
      {std::string("a\0b", 3), Slashes::encoded, "a%00b"},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(percent_encode(one.bytes, one.slashes), one.encoded) << one.encoded;
    EXPECT_EQ(percent_decode(one.encoded, BadEscapes::refused), one.bytes) << one.encoded;
  }
}

TEST(PercentEncoding, BadEscapesAreKeptOrRefused) {
  struct Case {
    std::string text;
    std::string kept;
    bool refused;
  };
  // A kept bad escape does not stop the decoding: "%zz%41" leaves "%zz" as it stands and still
  // turns "%41" into A.
  const Case cases[] = {
      {"%41%62", "Ab", false},  // either case of hexadecimal digits
      {"%4", "%4", true},       // too short at the end
      {"%zz%41", "%zzA", true},
      {"50%", "50%", true},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(percent_decode(one.text, BadEscapes::kept), one.kept) << one.text;
    EXPECT_EQ(percent_decode(one.text, BadEscapes::refused).has_value(), !one.refused) << one.text;
  }
}

}  // namespace
}  // namespace base
