/*
 * Pins, character for character, the JSON that the writers of saved panes, terminals, pane sides
 * and view maps put into a base::JsonWriter. The serialize functions write a key and its value, so
 * their tests run inside in_object, which supplies the surrounding braces; write_json_value writes
 * a bare value and goes straight to a writer. Members come out in a fixed order and optional ones
 * are left out when unset, so a change to either shows up as a text mismatch.
 */
#include "workspaces/layout.h"

#include <string>

#include <gtest/gtest.h>

namespace workspaces {
namespace {

// Writes one member into an object and returns the object's text.
template <class Write>
std::string in_object(Write write) {
  base::JsonWriter out;
  out.begin_object();
  write(out);
  out.end_object();
  return out.take();
}

TEST(SavedPaneWriter, TabWithOnlyAPathHasEmptyHistoriesAndNoTerminals) {
  const SavedPane pane{{SavedTab{"/home/u", {}, {}, std::nullopt}}, 0};
  EXPECT_EQ(in_object([&](base::JsonWriter& out) { serialize_saved_pane(out, "left", pane); }),
            R"({"left":{"tabs":[{"path":"/home/u","back":[],"forward":[]}],"active":0}})");
}

TEST(SavedPaneWriter, WritesTerminalsOnlyWhereATabHasThem) {
  SavedTerminals terminals;
  terminals.terminals = {SavedTerminal{"bash", false, "/tmp", std::nullopt},
                         SavedTerminal{"build \"x\"", true, "/src", "$ make\r\n\x1b[0m"}};
  terminals.active = 1;
  terminals.shown = true;
  // The largest 32-bit unsigned value, and further down the largest 64-bit one as the pane's
  // active index: both must come out as full digits, with no sign and no rounding through a
  // double.
  terminals.next_number = 4294967295u;
  const SavedPane pane{{SavedTab{"ssh://host/~", {"/a", "/b"}, {"/c"}, terminals},
                        SavedTab{"/x", {}, {}, std::nullopt}},
                       18446744073709551615u};

  EXPECT_EQ(in_object([&](base::JsonWriter& out) { serialize_saved_pane(out, "right", pane); }),
            R"({"right":{"tabs":[{"path":"ssh://host/~","back":["/a","/b"],"forward":["/c"],)"
            R"("terminals":{"terminals":[{"name":"bash","named":false,"folder":"/tmp"},)"
            R"({"name":"build \"x\"","named":true,"folder":"/src","scrollback":"$ make\r\n\u001b[0m"}],)"
            R"("active":1,"shown":true,"next_number":4294967295}},)"
            R"({"path":"/x","back":[],"forward":[]}],"active":18446744073709551615}})");
}

TEST(SavedTerminalsWriter, EmptyListWithDefaults) {
  base::JsonWriter out;
  base::write_json_value(out, SavedTerminals{});
  EXPECT_EQ(out.text(), R"({"terminals":[],"active":0,"shown":false,"next_number":0})");
}

TEST(PaneSideWriter, WritesTheSideName) {
  EXPECT_EQ(in_object([](base::JsonWriter& out) {
              serialize_pane_side(out, "active", PaneSide::right);
              serialize_pane_side(out, "other", PaneSide::left);
            }),
            R"({"active":"right","other":"left"})");
}

// Keys sort by byte value at both levels: Z is 0x5A, a is 0x61, z is 0x7A and the two-byte letter
// starts with 0xC3. Numbers keep their kind, so 2.0 does not shrink to 2 and 1 gains no fraction.
TEST(MapFieldWriter, KeysInByteOrderAndValuesAsRead) {
  JsonMap view;
  view["z"] = 1;
  view["\xC3\xA9"] = "e";
  view["Z"] = 2.0;
  view["a"] = nlohmann::json::parse(R"({"y":[true,null],"b":-3,"c":0.1})");
  EXPECT_EQ(in_object([&](base::JsonWriter& out) { serialize_map_field(out, "view", view); }),
            "{\"view\":{\"Z\":2.0,\"a\":{\"b\":-3,\"c\":0.1,\"y\":[true,null]},\"z\":1,\"\xC3\xA9\":\"e\"}}");
}

TEST(MapFieldWriter, EmptyMapIsAnEmptyObject) {
  EXPECT_EQ(in_object([](base::JsonWriter& out) { serialize_map_field(out, "settings", {}); }),
            R"({"settings":{}})");
}

}  // namespace
}  // namespace workspaces
