/*
 * Checks how a Query is read from JSON: fields left out take their defaults, unknown fields are
 * ignored, and values of the wrong type are errors. The same type can be read from an object by
 * field name or from an array by position.
 */
#include "library/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_read.h"

namespace library {
namespace {

TEST(QueryTest, ReadsObjectsAndArraysWithDefaults) {
  auto empty = base::read_json<Query>("{}");
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(*empty, Query{});
  EXPECT_EQ(empty->ignore, (std::vector<std::string>{".git", "node_modules"}));
  EXPECT_EQ(empty->limit, 5000u);

  auto text = base::read_json<Query>(R"({"text":"a","unknown":1})");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, Query{.text = "a"});

  // Array items fill the fields in order, engine first and then text, and the fields past the end
  // keep their defaults.
  auto array = base::read_json<Query>(R"(["index","name"])");
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(*array, (Query{.engine = "index", .text = "name"}));

  auto nulls = base::read_json<Query>(R"({"root":null,"content":null,"min_size":null,"after":-5})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->after, -5);
}

TEST(QueryTest, RefusesWhatTheTypesDoNotAllow) {
  // A repeated field is refused here, not overwritten, and limit must be a plain integer: 1e3
  // fails although its value is whole.
  for (std::string text : {R"({"text":"a","text":"b"})", R"({"min_size":-1})", R"({"after":1.5})",
                           R"({"limit":null})", R"({"limit":1e3})", R"({"kind":1})", "3"}) {
    EXPECT_FALSE(base::read_json<Query>(text).has_value()) << text;
  }
  EXPECT_EQ(base::read_json<Query>(R"({"text":"a","text":"b"})").error().message, "duplicate field `text`");
}

}  // namespace
}  // namespace library
