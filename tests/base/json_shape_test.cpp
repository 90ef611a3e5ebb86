/*
 * Checks a record description that drives both the writing and the reading of JSON, for a struct
 * that takes part of its members from a base. The overloads for the enum and the shape function
 * supply the per-type part, and the tests then go through the general read and write calls.
 * Written text is compared exactly, so member order and the spelling of null count, and it is read
 * back to compare with the original. Rejected input is checked by kind and full message.
 */
#include "base/json_shape.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace base {
namespace {

using testing_support::FailsWith;
using testing_support::HasValue;

enum class Side { left, right };
// Names are matched to enumerators by position, left at 0 and right at 1, so both lists must keep
// the same order.
constexpr std::string_view kSideNames[] = {"left", "right"};

Status read_json_value(JsonCursor& cursor, Side& side) { return read_json_enum(cursor, "Side", kSideNames, side); }
void write_json_value(JsonWriter& out, Side side) { write_json_enum(out, kSideNames, side); }

// A record whose members partly come from a base class, with a list a reply may leave out.
struct Header {
  std::string id;
  Side side = Side::left;
};
struct Listed : Header {
  std::vector<std::uint32_t> rows;
  std::optional<std::string> note;
  // Written out by hand because Header has no operator==, without which a defaulted comparison
  // here would be deleted.
  friend bool operator==(const Listed& a, const Listed& b) {
    return a.id == b.id && a.side == b.side && a.rows == b.rows && a.note == b.note;
  }
};
constexpr auto json_shape(const Listed*) {
  // The order of this list is the order in the written text. Marking rows as defaulted is what
  // lets a text without it be read.
  return json_record<Listed>("Listed", JsonForms::object, json_inherited_member<Listed, &Header::id>("id"),
                             json_inherited_member<Listed, &Header::side>("side"),
                             json_member<&Listed::rows>("rows", JsonMissing::defaulted),
                             json_member<&Listed::note>("note"));
}

std::string written(const Listed& listed) {
  JsonWriter out;
  write_json_value(out, listed);
  return out.take();
}

TEST(JsonShape, InheritedMembersAreWrittenAndReadInTheirPlace) {
  Listed listed;
  listed.id = "a";
  listed.side = Side::right;
  listed.rows = {3, 4};
  EXPECT_EQ(written(listed), R"({"id":"a","side":"right","rows":[3,4],"note":null})");
  EXPECT_THAT(read_json<Listed>(written(listed)), HasValue(listed));
  EXPECT_THAT(read_json<Listed>(R"({"id":"a","side":"up","note":null})"),
              FailsWith(ErrorKind::invalid_input, "unknown variant `up`, expected `left` or `right` at `side`"));

  // One inherited member read in place replaces that member alone.
  Listed one = listed;
  ASSERT_THAT(read_parsed_json_member(one, "side", "left"), testing_support::IsOk());
  Listed expected = listed;
  expected.side = Side::left;
  EXPECT_EQ(one, expected);
  EXPECT_THAT(read_parsed_json_member(one, "id", 1),
              FailsWith(ErrorKind::invalid_input, "invalid type: integer `1`, expected a string at `id`"));
}

TEST(JsonShape, OneMemberWrittenAnotherWayKeepsItsPlace) {
  static constexpr auto shape = json_shape(static_cast<const Listed*>(nullptr));
  Listed listed;
  listed.id = "a";
  listed.note = "n";
  // Writes neither key nor value for an empty list, so the member vanishes instead of appearing as
  // [].
  auto rows_when_any = [&listed](JsonWriter& out, std::string_view key) {
    if (!listed.rows.empty()) write_json_member(out, key, listed.rows);
  };
  JsonWriter left_out;
  write_json_record_with(left_out, listed, shape, "rows", rows_when_any);
  EXPECT_EQ(left_out.text(), R"({"id":"a","side":"left","note":"n"})");
  EXPECT_THAT(read_json<Listed>(left_out.text()), HasValue(listed));

  listed.rows = {1};
  JsonWriter kept;
  write_json_record_with(kept, listed, shape, "rows", rows_when_any);
  EXPECT_EQ(kept.text(), R"({"id":"a","side":"left","rows":[1],"note":"n"})");

  JsonWriter held;
  // The callback receives the key and has to write it itself, followed by one value.
  write_json_record_with(held, listed, shape, "rows", [](JsonWriter& out, std::string_view key) { out.key(key).null(); });
  EXPECT_EQ(held.text(), R"({"id":"a","side":"left","rows":null,"note":"n"})");
}

}  // namespace
}  // namespace base
