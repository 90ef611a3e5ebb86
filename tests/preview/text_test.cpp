// Strict decoding, display decoding and encoding of texts, as pure functions.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "preview/text.h"
#include "support/temp_dir.h"

namespace preview {
namespace {

// The cases cover three outcomes: plain UTF-8, text behind a byte-order mark whose mark is taken
// off, and bytes that give no text because a strict reading would lose something on saving.
TEST(TextTest, StrictDecodingGivesTheFormOrNothing) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
    // In these cases the first flag marks UTF-16. The second marks the byte-order mark of UTF-8,
    // or little-endian order for UTF-16. The third marks CRLF line breaks.
    TextFormat format;
  };
  // Inputs holding a NUL carry an explicit length, since a plain literal would end at the first
  // NUL. The units D83D DE00 form one surrogate pair, U+1F600, which takes the four UTF-8 bytes F0
  // 9F 98 80.
  const std::vector<Case> cases = {
      {"", "", {}},
      {"a\r\nb", "a\r\nb", {false, false, true}},
      {"\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", {false, true, false}},
      {"\xFF\xFE", "", {true, true, false}},
      {std::string("\xFF\xFEh\0i\0", 6), "hi", {true, true, false}},
      {std::string("\xFE\xFF\0h\0\r\0\n", 8), "h\r\n", {true, false, true}},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", {true, true, false}},
      {std::string("\xFF\xFEh\0i", 5), std::nullopt, {}},            // odd length
      {std::string("\xFF\xFE\x3D\xD8h\0", 6), std::nullopt, {}},     // unpaired surrogate
      {"bad \xFF byte", std::nullopt, {}},
      {std::string("nul\0", 4), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto decoded = decode_text(c.bytes);
    // Stops the test when the two disagree, so the text is dereferenced below only where both
    // sides hold one.
    ASSERT_EQ(decoded.has_value(), c.text.has_value()) << c.bytes;
    if (!decoded) continue;
    EXPECT_EQ(decoded->first, *c.text);
    EXPECT_EQ(decoded->second, c.format) << c.bytes;
  }
}

TEST(TextTest, DisplayDecodingShowsBadSequencesAndRefusesBinary) {
  EXPECT_EQ(*display_text("bad \xFF", false), "bad \xEF\xBF\xBD");
  // The lone surrogate D83D becomes U+FFFD, and the h after it is kept.
  EXPECT_EQ(*display_text(std::string("\xFF\xFE\x3D\xD8h\0", 6), false), "\xEF\xBF\xBDh");
  // A cut by the limit shows no partial character: an odd tail byte and a lone high surrogate are dropped.
  EXPECT_EQ(*display_text(std::string("\xFF\xFEh\0i", 5), true), "h");
  // The flag makes the difference at the tail: a surrogate at the very end counts as cut off, not
  // as bad.
  EXPECT_EQ(*display_text(std::string("\xFF\xFEh\0\x3D\xD8", 6), true), "h");
  // The same five bytes without the cut flag are an error, as no limit explains the odd byte.
  EXPECT_EQ(display_text(std::string("\xFF\xFEh\0i", 5), false).error().message, kIncompleteUtf16);
  EXPECT_EQ(display_text(std::string("a\0b", 3), false).error().message, kBinaryText);
  // The NUL check also holds for UTF-16: the zero bytes here are one U+0000 unit, while the zero
  // halves of ordinary letters are no sign of binary.
  EXPECT_EQ(display_text(std::string("\xFF\xFE\0\0", 4), false).error().message, kBinaryText);
}

TEST(TextTest, EncodingKeepsTheFormAndOneLineBreakStyle) {
  // An existing CRLF is not doubled, and a lone CR is left as it is.
  EXPECT_EQ(encode_text("a\nb\r\nc\rd", {false, false, true}), "a\r\nb\r\nc\rd");
  EXPECT_EQ(encode_text("a\nb\r\nc", {false, false, false}), "a\nb\nc");
  EXPECT_EQ(encode_text("h", {false, true, false}), "\xEF\xBB\xBFh");
  // Twelve bytes: mark, h, CR and LF take two each, the surrogate pair four.
  EXPECT_EQ(encode_text("h\n\xF0\x9F\x98\x80", {true, true, true}),
            std::string("\xFF\xFEh\0\r\0\n\0\x3D\xD8\x00\xDE", 12));
  EXPECT_EQ(encode_text("h", {true, false, false}), std::string("\xFE\xFF\0h", 4));
}

// Only a location written with the local scheme is followed; the same path in any other form gives none.
TEST(TextTest, CanonicalTargetsOfLocalLocationsOnly) {
  testing_support::TempDir dir;
  dir.write("file.txt", "x");
  // The temporary folder may itself lie behind a symbolic link, so the expected targets are built
  // from its resolved path.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  const std::string file = root + "/file.txt";
  std::filesystem::create_symlink(file, root + "/link");
  // Must exist for the case that passes through folder/.. to resolve, and is itself a case that
  // gives no target.
  std::filesystem::create_directory(root + "/folder");
  struct Case {
    std::string location;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"local://" + file, "local://" + file},
      {"local://" + root + "/link", "local://" + file},
      {"local://" + root + "/./folder/../file.txt", "local://" + file},
      {"local://" + root + "/folder", std::nullopt},
      {"local://" + root + "/missing", std::nullopt},
      {file, std::nullopt},
      {"local:" + file, std::nullopt},
      {"LOCAL://" + file, std::nullopt},
      {"ssh://h" + file, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_local_target(c.location), c.target) << c.location;
  }
}

}  // namespace
}  // namespace preview
