/*
 * Checks the readers for saved tabs, panes, terminals, layouts, themes and the startup choice.
 * Records can come as objects with named members or as arrays with values by position, and both
 * forms must give equal results. Accepted input mostly goes through a parsed JSON tree, and some
 * of it is written out again to compare the text. Refused input goes through base::read_json as
 * raw text, because a parsed tree no longer shows repeated keys. A refusal must match the error
 * kind and the whole message, including the path to the faulty value.
 */
#include "workspaces/layout.h"

#include <ostream>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace workspaces {

// GoogleTest finds this printer through the namespace of SavedTab, so it has to stay outside the
// unnamed namespace below. The writer used here produces a named pane and not a lone tab, hence
// the one-tab pane inside an opened object.
void PrintTo(const SavedTab& tab, std::ostream* os) {
  base::JsonWriter out;
  out.begin_object();
  serialize_saved_pane(out, "tab", SavedPane{{tab}, 0});
  out.end_object();
  *os << out.text();
}

namespace {

using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

// Throws on malformed JSON, so it suits only text that is valid JSON.
nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text); }

// The JSON counterpart of pane_at("/a"); change the two together.
constexpr const char* kPane = R"({"tabs":[{"path":"/a"}],"active":0})";

SavedPane pane_at(const char* path) { return SavedPane{{SavedTab{path, {}, {}, std::nullopt}}, 0}; }

// Both layout members have defaults, so an empty object and an empty array read the same as the
// written-out form.
TEST(LayoutReader, NewWorkspaceLayoutHasNoPanesAndAnEmptyView) {
  EXPECT_THAT(deserialize_workspace_layout(parse(R"({"panes":null,"view":{}})")), HasValue(Layout{}));
  EXPECT_THAT(deserialize_workspace_layout(parse("{}")), HasValue(Layout{}));
  EXPECT_THAT(deserialize_workspace_layout(parse("[]")), HasValue(Layout{}));
}

// View values are not converted: 2.0 stays a fraction beside the integer 1, and null stays null.
// Only the key order changes, sorted at both levels, so z moves behind a and m.
TEST(LayoutReader, KeepsViewValuesAsRead) {
  const auto layout = base::read_json<Layout>(R"({"view":{"z":{"b":[1,2.0],"a":null},"a":-1,"m":"x"}})");
  ASSERT_THAT(layout, IsOk());
  base::JsonWriter out;
  out.begin_object();
  serialize_map_field(out, "view", layout->view);
  out.end_object();
  EXPECT_EQ(out.text(), R"({"view":{"a":-1,"m":"x","z":{"a":null,"b":[1,2.0]}}})");
}

// The first input names its members, the second gives left, right and active by position. The
// right pane mixes both forms, an object whose tab is an array.
TEST(LayoutReader, ReadsPanesInBothForms) {
  const Workspace expected{pane_at("/a"), pane_at("/b"), PaneSide::right};
  const std::string left = kPane;
  const std::string right = R"({"tabs":[["/b"]],"active":0})";
  EXPECT_THAT(deserialize_workspace_layout(
                  parse(R"({"view":{},"panes":{"active":"right","right":)" + right + R"(,"left":)" + left + "}}")),
              HasValue(Layout{expected, {}}));
  // The active side is written here as an object with one key and a null value, which means the
  // same as the plain string "right".
  EXPECT_THAT(deserialize_workspace_panes(parse("[" + left + "," + right + R"(,{"right":null}])")),
              HasValue(std::optional<Workspace>(expected)));
  // Null is a successful read of no panes, so the result holds an empty optional and not an error.
  EXPECT_THAT(deserialize_workspace_panes(parse("null")), HasValue(std::optional<Workspace>()));
}

TEST(SavedTabReader, OnlyAPathReadsWithEmptyHistoriesAndWritesBackWithoutTerminals) {
  // Despite its name, the function takes a whole array and returns a list of tabs. Null terminals
  // count the same as none given.
  const auto tabs = deserialize_saved_tab(parse(R"([{"path":"/x"},["/y"],{"path":"/z","terminals":null}])"));
  ASSERT_THAT(tabs, IsOk());
  EXPECT_THAT(*tabs, ::testing::ElementsAre(SavedTab{"/x", {}, {}, std::nullopt}, SavedTab{"/y", {}, {}, std::nullopt},
                                            SavedTab{"/z", {}, {}, std::nullopt}));
  base::JsonWriter out;
  out.begin_object();
  // Index 2 selects the last of the three tabs.
  serialize_saved_pane(out, "pane", SavedPane{*tabs, 2});
  out.end_object();
  // Empty histories are written as empty lists, but a tab without terminals gets no terminals
  // member at all.
  EXPECT_EQ(out.text(), R"({"pane":{"tabs":[{"path":"/x","back":[],"forward":[]},)"
                        R"({"path":"/y","back":[],"forward":[]},{"path":"/z","back":[],"forward":[]}],"active":2}})");
}

// Fills the optional members of one tab and leaves them empty in the other, so both ways of
// writing them are read back.
TEST(SavedTabReader, WrittenPaneReadsBackEqual) {
  // The newline in the output text has to be escaped on writing and restored on reading.
  SavedTerminals terminals{
      {SavedTerminal{"t", true, "/f", "out\n"}, SavedTerminal{"u", false, "/g", std::nullopt}}, 1, true, 7};
  // The active index is the largest 64-bit value, far beyond the two tabs. It must survive
  // exactly, which a detour through a floating-point number would not allow, and it is not checked
  // against the tab count.
  const SavedPane pane{{SavedTab{"/a", {"/0", "/1"}, {"/2"}, terminals}, SavedTab{"/b", {}, {}, std::nullopt}},
                       18446744073709551615u};
  base::JsonWriter out;
  out.begin_object();
  serialize_saved_pane(out, "pane", pane);
  out.end_object();
  const auto read = deserialize_saved_pane(parse(out.text())["pane"]);
  EXPECT_THAT(read, HasValue(pane));
}

// Only the list itself is required; the other members fall back to zero or false. The second input
// is an outer array whose single element is the empty list.
TEST(SavedTerminalsReader, DefaultsAndShortForms) {
  EXPECT_THAT(deserialize_saved_terminals(parse(R"({"terminals":[]})")), HasValue(SavedTerminals{}));
  EXPECT_THAT(deserialize_saved_terminals(parse(R"([[]])")), HasValue(SavedTerminals{}));
  // By position a terminal is name, named flag, folder and an optional text. The fourth value may
  // be missing or null with the same result, and an object without the flag reads as false.
  EXPECT_THAT(deserialize_saved_terminal_list(
                  parse(R"([{"name":"a","folder":"/f"},["b",true,"/g"],["c",false,"/h",null],["d",false,"/i","s"]])")),
              HasValue(std::vector<SavedTerminal>{{"a", false, "/f", std::nullopt},
                                                  {"b", true, "/g", std::nullopt},
                                                  {"c", false, "/h", std::nullopt},
                                                  {"d", false, "/i", "s"}}));
  // 4294967295 is the largest value a 32-bit number holds; one more is refused in the table
  // further down.
  EXPECT_THAT(deserialize_saved_terminals(parse(R"({"terminals":[],"next_number":4294967295,"active":0})")),
              HasValue(SavedTerminals{{}, 0, false, 4294967295u}));
}

// Named members may come in either order, but in an array the palette is first and the style
// second. Startup is a plain string or an object with that single key set to null.
TEST(ThemeAndStartupReaders, ReadBothShapes) {
  EXPECT_THAT(deserialize_theme(parse(R"({"style":"s","palette":"p","extra":[1]})")), HasValue(Theme{"p", "s"}));
  EXPECT_THAT(deserialize_theme(parse(R"(["p","s"])")), HasValue(Theme{"p", "s"}));
  EXPECT_THAT(deserialize_startup(parse(R"("resume")")), HasValue(Startup::resume));
  EXPECT_THAT(deserialize_startup(parse(R"("layout")")), HasValue(Startup::layout));
  EXPECT_THAT(deserialize_startup(parse(R"({"layout":null})")), HasValue(Startup::layout));
}

// Places unknown keys in the layout, the panes, a pane, a tab, the terminals and a single
// terminal, with numbers, strings, null, a list and an object as values. None of them may disturb
// the known members around it.
TEST(LayoutReader, SkipsUnknownKeysAtEveryLevel) {
  const auto layout =
      base::read_json<Layout>(R"({"x":1,"panes":{"y":{"k":[]},"left":{"tabs":[{"path":"/a","q":{},"terminals":)"
                              R"({"terminals":[{"name":"n","folder":"/f","z":0}],"w":null}}],"active":0,"v":"x"},)"
                              R"("right":{"tabs":[],"active":1},"active":"left"}})");
  ASSERT_THAT(layout, IsOk());
  ASSERT_TRUE(layout->panes);
  EXPECT_EQ(layout->panes->left.tabs.at(0).terminals,
            (SavedTerminals{{SavedTerminal{"n", false, "/f", std::nullopt}}, 0, false, 0}));
  // An active index of 1 is accepted for a pane without tabs, so code that uses the index must
  // check the range itself.
  EXPECT_EQ(layout->panes->right, (SavedPane{{}, 1}));
}

// Refusals, read from JSON text so that repeated keys reach the reader.
struct Refusal {
  // Also becomes the name of the generated test, so it must be unique and made of letters, digits
  // and underscores.
  const char* title;
  // A plain function pointer gives readers of different types one signature, which lets them share
  // a single table.
  base::Status (*read)(std::string_view text);
  const char* text;
  // The whole expected message, not a part of it.
  const char* message;
};

// Without this, GoogleTest would describe a failing row by its raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.title; }

// Reads the text as T, throws the value away and passes on only the error. Each T used in the
// table thereby fits the function pointer in Refusal.
template <class T>
base::Status read_as(std::string_view text) {
  auto result = base::read_json<T>(text);
  if (!result) return base::fail(std::move(result.error()));
  return {};
}

class LayoutRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(LayoutRefusals, RefusesWithTheReadersError) {
  const Refusal& refusal = GetParam();
  // Wrong types, missing members and unknown words all share one error kind, so only the message
  // tells them apart.
  EXPECT_THAT(refusal.read(refusal.text), FailsWith(base::ErrorKind::invalid_input, std::string(refusal.message)));
}

// Numbers sit just past the limits: 18446744073709551616 is 2 to the 64th and 4294967296 is 2 to
// the 32nd. A path such as left.tabs[1].path counts from zero, so it means the second tab, and
// errors about the outermost value have no path. In the array ["a","/f"] the second place belongs
// to the named flag, so the folder text is refused as a boolean. Only members with a default may
// be left off the end of an array, and extra elements are refused even though unknown object keys
// are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutRefusals,
    ::testing::Values(
        Refusal{"pane_active_negative", read_as<SavedPane>, R"({"tabs":[],"active":-1})",
                R"(invalid value: integer `-1`, expected u64 at `active`)"},
        Refusal{"pane_active_fraction", read_as<SavedPane>, R"({"tabs":[],"active":1.5})",
                R"(invalid type: floating point `1.5`, expected u64 at `active`)"},
        Refusal{"pane_active_past_64_bits", read_as<SavedPane>, R"({"tabs":[],"active":18446744073709551616})",
                R"(invalid value: integer `18446744073709551616`, expected u64 at `active`)"},
        Refusal{"pane_without_active", read_as<SavedPane>, R"({"tabs":[]})", R"(missing field `active`)"},
        Refusal{"pane_short_array", read_as<SavedPane>, R"([[]])",
                R"(invalid length 1, expected struct SavedPane with 2 elements)"},
        Refusal{"workspace_without_right", read_as<Workspace>, R"({"left":{"tabs":[],"active":0},"active":"left"})",
                R"(missing field `right`)"},
        Refusal{"workspace_side_capitalised", read_as<Workspace>, R"({"left":[[],0],"right":[[],0],"active":"Left"})",
                R"(unknown variant `Left`, expected `left` or `right` at `active`)"},
        Refusal{"workspace_repeated_left", read_as<Workspace>,
                R"({"left":[[],0],"left":[[],0],"right":[[],0],"active":"left"})", R"(duplicate field `left`)"},
        Refusal{"nested_error_names_its_path", read_as<Workspace>,
                R"({"left":{"tabs":[{"path":"/a"},{"path":3}],"active":0},"right":[[],0],"active":"left"})",
                R"(invalid type: integer `3`, expected a string at `left.tabs[1].path`)"},
        Refusal{"tab_repeated_path", read_as<SavedTab>, R"({"path":"/a","path":"/b"})", R"(duplicate field `path`)"},
        Refusal{"tab_without_path", read_as<SavedTab>, R"({"back":[]})", R"(missing field `path`)"},
        Refusal{"tab_back_null", read_as<SavedTab>, R"({"path":"/a","back":null})",
                R"(invalid type: null, expected a sequence at `back`)"},
        Refusal{"tab_path_null", read_as<SavedTab>, R"({"path":null})",
                R"(invalid type: null, expected a string at `path`)"},
        Refusal{"tab_not_a_record", read_as<SavedTab>, R"("/a")",
                R"(invalid type: string "/a", expected struct SavedTab)"},
        Refusal{"tab_long_array", read_as<SavedTab>, R"(["/a",[],[],null,1])",
                R"(invalid length 5, expected struct SavedTab with 4 elements)"},
        Refusal{"terminal_without_folder", read_as<SavedTerminal>, R"({"name":"a","named":true})",
                R"(missing field `folder`)"},
        Refusal{"terminal_array_without_named", read_as<SavedTerminal>, R"(["a"])",
                R"(invalid length 1, expected struct SavedTerminal with 4 elements)"},
        Refusal{"terminal_named_not_a_flag", read_as<SavedTerminal>, R"(["a","/f"])",
                R"(invalid type: string "/f", expected a boolean at `named`)"},
        Refusal{"terminals_without_list", read_as<SavedTerminals>, R"({"active":0})", R"(missing field `terminals`)"},
        Refusal{"terminals_next_number_past_32_bits", read_as<SavedTerminals>,
                R"({"terminals":[],"next_number":4294967296})",
                R"(invalid value: integer `4294967296`, expected u32 at `next_number`)"},
        Refusal{"layout_view_null", read_as<Layout>, R"({"view":null})",
                R"(invalid type: null, expected a map at `view`)"},
        Refusal{"layout_view_repeated_key", read_as<Layout>, R"({"view":{"a":1,"a":2}})",
                R"(duplicate key `a` at `view`)"},
        Refusal{"layout_repeated_view", read_as<Layout>, R"({"view":{},"view":{}})", R"(duplicate field `view`)"},
        Refusal{"layout_not_a_record", read_as<Layout>, R"(5)", R"(invalid type: integer `5`, expected struct Layout)"},
        Refusal{"theme_without_style", read_as<Theme>, R"({"palette":"p"})", R"(missing field `style`)"},
        Refusal{"theme_long_array", read_as<Theme>, R"(["p","s","x"])",
                R"(invalid length 3, expected struct Theme with 2 elements)"},
        Refusal{"startup_other_text", read_as<Startup>, R"("Resume")",
                R"(unknown variant `Resume`, expected `resume` or `layout`)"},
        Refusal{"startup_value_not_null", read_as<Startup>, R"({"resume":1})",
                R"(invalid type: integer `1`, expected unit at `resume`)"},
        Refusal{"startup_two_members", read_as<Startup>, R"({"resume":null,"layout":null})",
                R"(invalid value: map, expected map with a single key)"},
        Refusal{"startup_empty_object", read_as<Startup>, R"({})",
                R"(invalid value: map, expected map with a single key)"},
        Refusal{"startup_number", read_as<Startup>, R"(1)", R"(invalid type: integer `1`, expected enum Startup)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace workspaces
