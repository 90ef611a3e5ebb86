/*
 * Pins how a keymaps file is checked, migrated and merged with the built-in defaults. The tests
 * feed JSON to the functions of config/keymaps.h and compare the verdict, the exact message or the
 * resulting document. The defaults are both subject and yardstick: they must pass the check
 * themselves, and the merge test measures its sizes against them.
 */
#include "config/keymaps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/defaults.h"
#include "support/matchers.h"

namespace config {
namespace {

using nlohmann::json;
using testing_support::FailsWith;
using testing_support::IsOk;

std::string message_of(const json& keymaps) {
  auto result = normalize_keymaps(keymaps);
  return result ? std::string() : result.error().message;
}

TEST(KeymapDefaults, NameEveryActionAndPassTheirOwnCheck) {
  const auto& defaults = default_keymaps();
  EXPECT_THAT(normalize_keymaps(defaults), IsOk());
  // The embedded text lists the actions in the order of the action table.
  const auto ordered = nlohmann::ordered_json::parse(default_keymaps_text());
  // Plain json keeps object keys sorted, so the order of the text shows only in the ordered_json
  // copy. Stepping back from end() reaches the last entry.
  EXPECT_EQ(ordered["bindings"].begin().key(), "newWindow");
  EXPECT_EQ((--ordered["bindings"].end()).key(), "tags");
  EXPECT_EQ(defaults["bindings"]["tab9"], json::array({"Alt+9"}));
  EXPECT_EQ(defaults["bindings"]["workspace4"], json::array({"Mod+Alt+4"}));
  EXPECT_EQ(defaults["vim"]["moveLeft"], json::array());
  EXPECT_TRUE(is_action_id("cleanFolder"));
  // The retired id is refused although migration still knows it, and ids are case-sensitive:
  // newTab exists, newtab does not.
  EXPECT_FALSE(is_action_id("spaceReport"));
  EXPECT_FALSE(is_action_id("newtab"));
}

TEST(Shortcut, Grammar) {
  // Modifiers may stand in any order before one key: a space, a named key or a single character,
  // which may take two bytes in UTF-8. Since + separates the parts, the plus key is written Plus.
  for (const char* accepted : {"Mod+c", "Shift+Alt+c", "Alt+Shift+c", "Meta+c", "Ctrl+Meta+c", "Mod+ ", " ", "Mod+Plus",
                               "F5", "Mod+Alt+Shift+Plus", "\xc3\xa9", "Ctrl+Alt+Shift+Meta+x"}) {
    EXPECT_TRUE(is_valid_shortcut(accepted)) << accepted;
  }
  // Mod excludes Ctrl and Meta, no modifier may repeat, and a modifier cannot serve as the key.
  // The literal with \xa0 is split because a hex escape would swallow the a after it.
  for (const char* refused : {"Mod+Ctrl+c",
                              "Mod+Meta+c",
                              "Ctrl+Mod+c",
                              "Shift+Shift+c",
                              "mod+c",
                              "Control+c",
                              "Mod+",
                              "Mod++",
                              "+",
                              "",
                              "Mod+ a",
                              "Mod+a ",
                              "Mod+Alt",
                              "Mod+AltGraph",
                              "Unidentified",
                              "Mod+\ta",
                              "Mod+\xc2\x85",
                              "Mod+\xc2\xa0"
                              "a",
                              "Mod+\x7f",
                              "Mod+\xc2\x9f",
                              "Shift+Mod+Mod+c",
                              "Mod+\xff"}) {
    EXPECT_FALSE(is_valid_shortcut(refused)) << refused;
  }
}

TEST(KeymapCheck, RefusesBadListsNamingTheAction) {
  for (const char* list : {R"(["Mod+Ctrl+c"])", R"(["Mod++"])", R"(["+"])", R"("Mod+c")", R"([1])",
                           R"(["Mod+c", null])", R"({"a": "Mod+c"})"}) {
    const json keymaps = {{"schemaVersion", 1}, {"bindings", {{"copy", json::parse(list)}}}};
    EXPECT_EQ(message_of(keymaps), "keymaps.json: copy must be an array of shortcuts") << list;
  }
  EXPECT_THAT(normalize_keymaps(json::parse(R"({"schemaVersion": 1, "bindings": {"copy": []}})")), IsOk());
  EXPECT_THAT(normalize_keymaps(json::parse(R"({"schemaVersion": 1})")), IsOk());
}

TEST(KeymapCheck, MessagesInTheOrderOfTheVisits) {
  struct Case {
    const char* file;
    const char* message;
  };
  // Where a file holds two faults, the message tells which check runs first: schema, then group
  // names, then the contents of bindings before vim. In the last case copy is reported first
  // although the text lists it second.
  const Case cases[] = {
      {R"({"schemaVersion": 2})", "keymaps.json: configuration must be an object with schemaVersion: 1"},
      {R"({"schemaVersion": 1.0, "emacs": {}})", "keymaps.json: configuration must be an object with schemaVersion: 1"},
      {R"({"schemaVersion": 1, "emacs": {}, "bindings": 3})", "keymaps.json: unknown group emacs"},
      {R"({"schemaVersion": 1, "bindings": 3})", "keymaps.json: bindings must be an object"},
      {R"({"schemaVersion": 1, "vim": {"newtab": []}})", "keymaps.json: unknown action newtab"},
      {R"({"schemaVersion": 1, "vim": {"spaceReport": []}})", "keymaps.json: unknown action spaceReport"},
      {R"({"schemaVersion": 1, "bindings": {"zoomIn": 1}, "vim": {"bogus": []}})",
       "keymaps.json: zoomIn must be an array of shortcuts"},
      {R"({"schemaVersion": 1, "bindings": {"zoomIn": 1, "copy": 2}})",
       "keymaps.json: copy must be an array of shortcuts"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(json::parse(c.file)), c.message) << c.file;
  EXPECT_THAT(normalize_keymaps(json::parse(R"({"schemaVersion": 1, "vim": {"copyPaths": ["Shift+y"]}})")), IsOk());
}

TEST(KeymapMigration, MovesTheRetiredActionToItsSuccessor) {
  // In bindings the shortcuts move to cleanFolder, which had none; in vim cleanFolder already
  // holds c, so it keeps that and the old r is dropped. The result says whether anything changed,
  // hence false on the second run.
  json keymaps = json::parse(R"({"schemaVersion": 1,
      "bindings": {"spaceReport": ["Mod+Shift+r"]},
      "vim": {"spaceReport": ["r"], "cleanFolder": ["c"]}})");
  EXPECT_TRUE(migrate_keymaps(keymaps));
  EXPECT_EQ(keymaps, json::parse(R"({"schemaVersion": 1,
      "bindings": {"cleanFolder": ["Mod+Shift+r"]}, "vim": {"cleanFolder": ["c"]}})"));
  EXPECT_FALSE(migrate_keymaps(keymaps));

  // Migration must cope with documents the check would refuse, and leave them as they were.
  json odd = json::parse(R"({"bindings": [], "vim": {"copy": []}})");
  const json before = odd;
  EXPECT_FALSE(migrate_keymaps(odd));
  EXPECT_EQ(odd, before);
  json array = json::array({1});
  EXPECT_FALSE(migrate_keymaps(array));
}

TEST(KeymapEffective, FileEntriesReplaceOrAddToTheDefaults) {
  const auto file = json::parse(R"({"schemaVersion": 1,
      "bindings": {"newWindow": ["Mod+n"]}, "vim": {"copyPaths": ["Shift+y"]}})");
  const auto effective = effective_keymaps(file);
  // newWindow replaces a default entry, so the count stays the same, while copyPaths has no
  // default in vim and adds one.
  EXPECT_EQ(effective["bindings"].size(), default_keymaps()["bindings"].size());
  EXPECT_EQ(effective["bindings"]["newWindow"], json::array({"Mod+n"}));
  EXPECT_EQ(effective["bindings"]["newTab"], json::array({"Mod+t"}));
  EXPECT_EQ(effective["vim"].size(), default_keymaps()["vim"].size() + 1);
  EXPECT_EQ(effective["vim"]["copyPaths"], json::array({"Shift+y"}));
  EXPECT_EQ(effective_keymaps(json::parse(R"({"schemaVersion": 1})")), default_keymaps());
}

}  // namespace
}  // namespace config
