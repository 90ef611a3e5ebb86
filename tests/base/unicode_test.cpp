/*
 * Checks the UTF-8 helpers: finding the first invalid byte, replacing ill-formed sequences for
 * display, trimming white space, spotting control characters and cutting long text. Samples are
 * spelled as bytes so that ill-formed input can be written down.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8, ValidityAndFirstInvalidByte) {
  struct Case {
    std::string text;
    std::optional<std::size_t> first_invalid;
  };
  // "\xFF" and "b" are separate literals because a hexadecimal escape would otherwise take the b
  // as another digit.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
      {"\xF0\x9F\x98\x80", std::nullopt},
      {"a\xFF" "b", 1},
      {"\xC0\xAF", 0},          // overlong "/"
      {"ab\xED\xA0\x80", 2},    // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"x\xE2\x82", 1},         // truncated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), !c.first_invalid.has_value()) << c.text;
  }
}

TEST(Utf8, DisplayFormReplacesEachIllFormedSequenceOnce) {
  EXPECT_EQ(to_display_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_display_utf8("x\xE2\x82"), "x\xEF\xBF\xBD");
  // C0 can never begin a sequence and AF alone is a stray continuation byte, so there are two
  // replacements. E2 82 above is the start of one sequence and gets one.
  EXPECT_EQ(to_display_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_display_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf8, WhiteSpaceTrimAndControls) {
  // C2 A0 is U+00A0 and E3 80 80 is U+3000, so trimming has to work on code points, not bytes.
  EXPECT_EQ(trim_white_space(" \t\xC2\xA0name\xE3\x80\x80 "), "name");
  EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
  EXPECT_EQ(trim_white_space("a b"), "a b");
  int count = 0;
  // Walks the whole code point range, so a character wrongly added or dropped changes the total of
  // 25.
  for (char32_t cp = 0; cp < 0x110000; ++cp) count += is_white_space(cp) ? 1 : 0;
  EXPECT_EQ(count, 25);
  EXPECT_TRUE(has_control("a\x7F"));
  EXPECT_TRUE(has_control("a\xC2\x85"));
  EXPECT_FALSE(has_control("a\xC2\xA0"));
}

TEST(Utf8, ExcerptCutsLongInputAtACharacterBoundary) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  // Holds kExcerptLength characters in twice as many bytes; it must come back uncut, which shows
  // that the limit counts characters.
  for (std::size_t i = 0; i < kExcerptLength; ++i) accents += e_acute;
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(kExcerptLength, 'a'), std::string(kExcerptLength, 'a')},
      {std::string(kExcerptLength + 1, 'a'), std::string(kExcerptLength, 'a') + ellipsis},
      {std::string(10'000'000, 'x'), std::string(kExcerptLength, 'x') + ellipsis},
      {accents, accents},
      {accents + "z", accents + ellipsis},
      // A cut never splits a well-formed sequence; an ill-formed byte counts as one character.
      {std::string(kExcerptLength - 1, 'a') + e_acute + "b", std::string(kExcerptLength - 1, 'a') + e_acute + ellipsis},
      {std::string(kExcerptLength - 1, 'a') + "\xFF\xFF", std::string(kExcerptLength - 1, 'a') + "\xFF" + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text), c.expected) << c.text.size();
}

}  // namespace
}  // namespace base
