/*
 * Pins down the exact text the JSON writer produces: nesting, commas, string escapes and number
 * forms. Where nlohmann can serve as reference, its dump gives the expected string.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonWriter, WritesMembersInTheOrderGiven) {
  JsonWriter w;
  w.begin_object()
      .key("z").value(std::uint64_t{1})
      .key("a").begin_array().value("x").null().value(true).end_array()
      .key("m").value(std::optional<std::int64_t>{})
      .key("d").value(2.0)
      .key("e").begin_object().end_object()
      .end_object();
  EXPECT_EQ(w.text(), R"({"z":1,"a":["x",null,true],"m":null,"d":2.0,"e":{}})");
}

TEST(JsonWriter, EscapesLikeNlohmannAndRepairsInvalidUtf8) {
  const std::string samples[] = {"q\"b\\s", "\n\t\r\b\f", std::string("\x01\x1f", 2), "caf\xC3\xA9", "\x7f"};
  for (const auto& s : samples) {
    std::string out;
    append_json_string(out, s);
    EXPECT_EQ(out, nlohmann::json(s).dump()) << s;
  }
  // This case has a literal expectation because nlohmann's dump throws on invalid UTF-8 by
  // default. The lone FF becomes U+FFFD, the bytes EF BF BD.
  std::string out;
  append_json_string(out, "a\xFF");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD\"");
}

TEST(JsonWriter, DoublesInShortestRoundTripForm) {
  EXPECT_EQ(json_double(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(json_double(2.0), "2.0");
  EXPECT_EQ(json_double(-0.5), "-0.5");
}

}  // namespace
}  // namespace base
