/*
 * Checks how a workspace definition is read from JSON, validated, written to disk and given its
 * id. The reading, validation and writing tests start from valid_file(), which holds just the
 * required members, and alter it, so an outcome can be traced to the alteration. Reading settles
 * types, defaults and accepted shapes. Validation then judges the contents and reports the first
 * fault in a fixed order, and writing puts the known members in a fixed order too. Where whole
 * messages or file texts are compared, a change of wording or order fails here.
 */
#include "workspaces/definition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/clock.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "workspaces/classes.h"

namespace workspaces {
namespace {

using testing_support::IsOk;
using testing_support::read_file;
using testing_support::TempDir;

// Turns success into an empty string, so a table row can expect "" for input that passes.
std::string message_of(const base::Status& status) { return status ? "" : status.error().message; }

// The key check runs over the whole object before a value is looked at. With zoom 1000 and split
// together, the bad value of zoom is passed over and split is named.
TEST(SettingClassesTest, KeysAreCheckedInByteOrderBeforeValues) {
  const Classes& classes = setting_classes();
  EXPECT_EQ(classes.global.size() + classes.theme.size() + classes.layout.size() + classes.overridable.size(), 50u);
  EXPECT_EQ(classes.icons.size(), 24u);
  EXPECT_EQ(classes.colors.size(), 13u);
  // The same table the settings check reads.
  EXPECT_EQ(&setting_classes(), &config::setting_classes());

  struct Case {
    JsonMap object;
    // Points into the table held by setting_classes() and selects which keys the row allows.
    const std::vector<std::string>* entries;
    // The word the check puts in its message, as in "is not a layout setting".
    const char* what;
    std::string message;
  };
  // Keys are matched by exact case, and a key allowed in one list can be refused in the other. An
  // empty object passes against both lists.
  const std::vector<Case> cases = {
      {{}, &classes.overridable, "workspace", ""},
      {{}, &classes.layout, "layout", ""},
      {{{"uiScale", 1}}, &classes.overridable, "workspace", "uiScale is not a workspace setting"},
      {{{"palette", "fjord"}}, &classes.overridable, "workspace", "palette is not a workspace setting"},
      {{{"split", true}}, &classes.overridable, "workspace", "split is not a workspace setting"},
      {{{"viewMode", "list"}}, &classes.layout, "layout", "viewMode is not a layout setting"},
      {{{"ViewMode", "list"}}, &classes.overridable, "workspace", "ViewMode is not a workspace setting"},
      {{{"schemaVersion", 1}}, &classes.layout, "layout", "schemaVersion is not a layout setting"},
      // The first bad key in byte order: an upper-case initial comes first.
      {{{"zzz", 1}, {"Zoom", 1}, {"aaa", 1}}, &classes.overridable, "workspace", "Zoom is not a workspace setting"},
      // All keys pass, so the value check speaks; a bad key elsewhere would come first.
      {{{"zoom", 1000}}, &classes.overridable, "workspace", "settings.json: invalid value for zoom"},
      {{{"zoom", 1000}, {"split", true}}, &classes.overridable, "workspace", "split is not a workspace setting"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(check_setting_keys(c.object, *c.entries, c.what)), c.message) << c.message;
  }
}

// Leaves out settings, layout, created and updated on purpose, so the tests can see their
// defaults. The id also decides the file name that the writing test reads back.
nlohmann::json valid_file() {
  return {{"schemaVersion", 1},  {"id", "0f-3a"},   {"name", "Home"},
          {"icon", "briefcase"}, {"color", "teal"}, {"theme", {{"palette", "plovik"}, {"style", "dark"}}},
          {"startup", "resume"}};
}

// A missing optional member gets its default, but one that is present must have the right type: no
// settings gives an empty map, while settings set to null is refused. Theme and layout may also be
// arrays, with values taken by position.
TEST(DefinitionReadTest, RequiredMembersDefaultsAndForms) {
  auto read = read_workspace(valid_file());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->settings.empty());
  EXPECT_FALSE(read->layout.panes);
  EXPECT_TRUE(read->layout.view.empty());
  EXPECT_EQ(read->created, 0u);
  EXPECT_EQ(read->updated, 0u);

  struct Case {
    const char* key;
    nlohmann::json value;  // null here removes the key
    bool reads;
    // Just a part of the message, enough to show that the error names the member or value at
    // fault.
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"startup", nullptr, false, "startup"},
      {"startup", "Resume", false, "Resume"},
      {"created", -1, false, "created"},
      {"settings", nlohmann::json(nullptr), false, "settings"},
      {"theme", nlohmann::json::array({"fjord", "light"}), true, ""},
      {"theme", {{"palette", "fjord"}}, false, "style"},
      {"layout", nlohmann::json::array({nullptr, {{"split", true}}}), true, ""},
      {"schemaVersion", nullptr, false, "schemaVersion"},
  };
  for (const Case& c : cases) {
    nlohmann::json file = valid_file();
    // The settings row is exempt because it needs a real null in the file; erasing the key would
    // make the read succeed.
    if (c.value.is_null() && std::string(c.key) != "settings") {
      file.erase(c.key);
    } else {
      file[c.key] = c.value;
    }
    auto result = read_workspace(file);
    EXPECT_EQ(result.has_value(), c.reads) << c.key;
    if (!result) {
      EXPECT_THAT(result.error().message, testing::HasSubstr(c.message_part)) << c.key;
    }
  }
  // The first missing required key in member order is named.
  nlohmann::json two_missing = valid_file();
  // Both keys are required, and icon comes before startup among the members, so icon is the one
  // reported.
  two_missing.erase("icon");
  two_missing.erase("startup");
  auto missing = read_workspace(two_missing);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, testing::HasSubstr("icon"));
}

TEST(DefinitionValidateTest, MessagesInTheirOrder) {
  // Rows change a copy of this definition. The first row changes nothing and proves that it
  // passes, so a message in another row comes from that row's change.
  auto base = *read_workspace(valid_file());
  // Sixty two-byte UTF-8 characters, 120 bytes in all. The rows accept this name and refuse it
  // with one more character, so the limit cannot be 60 bytes.
  std::string e60;
  for (int i = 0; i < 60; ++i) e60 += "\xC3\xA9";
  struct Case {
    std::function<void(Definition&)> change;
    std::string message;
  };
  // Rows with two faults fix the order of the checks: id before name, name before schema version,
  // settings before layout. The lengths 64 and 65 mark the edge for ids.
  const std::vector<Case> cases = {
      {[](Definition&) {}, ""},
      {[](Definition& d) { d.id = "ABC"; }, "invalid workspace id"},
      {[](Definition& d) { d.id = "0F"; }, "invalid workspace id"},
      {[](Definition& d) { d.id = ""; }, "invalid workspace id"},
      {[](Definition& d) { d.id = std::string(65, 'a'); }, "invalid workspace id"},
      {[](Definition& d) { d.id = std::string(64, 'a'); }, ""},
      {[](Definition& d) {
         // Both the id and the name are bad here, and the id is reported.
         d.id = "x";
         d.name = "";
       },
       "invalid workspace id"},
      {[](Definition& d) {
         // Both the name and the version are bad here, and the name is reported.
         d.name = "";
         d.schema_version = 2;
       },
       kNameMessage},
      {[](Definition& d) { d.schema_version = 2; }, "unsupported workspace version"},
      {[](Definition& d) { d.name = "  Home  "; }, ""},
      {[e60](Definition& d) { d.name = e60; }, ""},
      {[e60](Definition& d) { d.name = e60 + "\xC3\xA9"; }, kNameMessage},
      {[](Definition& d) { d.name = " \t\n "; }, kNameMessage},
      {[](Definition& d) { d.icon = "Briefcase"; }, "unknown icon Briefcase"},
      {[](Definition& d) { d.color = "Teal"; }, "unknown colour Teal"},
      {[](Definition& d) { d.theme.style = "Dark"; }, "settings.json: invalid value for theme"},
      {[](Definition& d) {
         d.settings = {{"split", true}};
       },
       "split is not a workspace setting"},
      {[](Definition& d) {
         // The settings map knows zoom, but the view takes layout settings only, so the key itself
         // is refused.
         d.layout.view = {{"zoom", 2}};
       },
       "zoom is not a layout setting"},
      {[](Definition& d) {
         // The bad value in settings wins over the bad key in the view: settings are checked
         // fully, keys and values, before the layout is looked at.
         d.settings = {{"zoom", 1000}};
         d.layout.view = {{"zoom", 2}};
       },
       "settings.json: invalid value for zoom"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Definition definition = base;
    cases[i].change(definition);
    EXPECT_EQ(message_of(validate_workspace(definition)), cases[i].message) << "case " << i;
  }
  // Validation gives back only a status, while check_name also hands back the name with its outer
  // spaces removed.
  EXPECT_THAT(check_name("  Home  "), testing_support::HasValue(std::string("Home")));
}

// Compares the written bytes, so indentation, member order, filled-in defaults and the final
// newline are all fixed.
TEST(DefinitionWriteTest, GoldenFiles) {
  TempDir dir;
  struct Case {
    nlohmann::json file;
    std::string text;
  };
  nlohmann::json with_note = valid_file();
  // An unknown member at the top level survives and is written after the known ones.
  with_note["note"] = 1;
  with_note["created"] = 5;
  with_note["updated"] = 6;
  // Unknown members inside theme, and inside layout below, are dropped instead of kept.
  with_note["theme"]["extra"] = true;
  // 300.0 must come back as 300.0, not 300. The keys come out sorted, showHidden before zoom,
  // whatever their order here.
  with_note["settings"] = {{"zoom", 300.0}, {"showHidden", true}};
  with_note["layout"] = {{"view", {{"split", false}}}, {"other", 1}};
  const std::vector<Case> cases = {
      {valid_file(),
       "{\n"
       "  \"schemaVersion\": 1,\n"
       "  \"id\": \"0f-3a\",\n"
       "  \"name\": \"Home\",\n"
       "  \"icon\": \"briefcase\",\n"
       "  \"color\": \"teal\",\n"
       "  \"theme\": {\n"
       "    \"palette\": \"plovik\",\n"
       "    \"style\": \"dark\"\n"
       "  },\n"
       "  \"settings\": {},\n"
       "  \"layout\": {\n"
       "    \"panes\": null,\n"
       "    \"view\": {}\n"
       "  },\n"
       "  \"startup\": \"resume\",\n"
       "  \"created\": 0,\n"
       "  \"updated\": 0\n"
       "}\n"},
      {with_note,
       "{\n"
       "  \"schemaVersion\": 1,\n"
       "  \"id\": \"0f-3a\",\n"
       "  \"name\": \"Home\",\n"
       "  \"icon\": \"briefcase\",\n"
       "  \"color\": \"teal\",\n"
       "  \"theme\": {\n"
       "    \"palette\": \"plovik\",\n"
       "    \"style\": \"dark\"\n"
       "  },\n"
       "  \"settings\": {\n"
       "    \"showHidden\": true,\n"
       "    \"zoom\": 300.0\n"
       "  },\n"
       "  \"layout\": {\n"
       "    \"panes\": null,\n"
       "    \"view\": {\n"
       "      \"split\": false\n"
       "    }\n"
       "  },\n"
       "  \"startup\": \"resume\",\n"
       "  \"created\": 5,\n"
       "  \"updated\": 6,\n"
       "  \"note\": 1\n"
       "}\n"},
  };
  // Both rows have the same id, so the second write replaces the first file. The compact form is
  // compared through ordered_json because plain json would sort the keys and lose the member
  // order.
  for (const Case& c : cases) {
    auto definition = read_workspace(c.file);
    ASSERT_TRUE(definition) << definition.error().message;
    ASSERT_THAT(write_workspace(dir.str(), *definition), IsOk());
    EXPECT_EQ(read_file(dir.path() / "0f-3a.json"), c.text);
    // The interface form is the same without white space.
    EXPECT_EQ(serialize_workspace(*definition), nlohmann::ordered_json::parse(c.text).dump());
  }
}

// The json object built here sorts its keys, which puts active before left. The output has left,
// right, active, so that order comes from the writer and not from the input.
TEST(DefinitionWriteTest, PanesKeepTheirRecordOrder) {
  nlohmann::json file = valid_file();
  file["layout"] = {{"panes",
                     {{"left", {{"tabs", {{{"path", "/a"}}}}, {"active", 0}}},
                      {"right", {{"tabs", nlohmann::json::array()}, {"active", 0}}},
                      {"active", "right"}}}};
  auto definition = read_workspace(file);
  ASSERT_TRUE(definition) << definition.error().message;
  // The tab was given only a path, yet it is written with empty back and forward lists.
  EXPECT_THAT(serialize_workspace(*definition),
              testing::HasSubstr("\"layout\":{\"panes\":{\"left\":{\"tabs\":[{\"path\":\"/a\",\"back\":[],"
                                 "\"forward\":[]}],\"active\":0},\"right\":{\"tabs\":[],\"active\":0},"
                                 "\"active\":\"right\"},\"view\":{}}"));
}

TEST(NewWorkspaceIdTest, DistinctHexIds) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    // Generated ids must also satisfy the check used for ids read from files.
    std::string id = new_workspace_id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(is_workspace_id(id));
    ids.insert(std::move(id));
  }
  // A repeated id would be dropped by the set and leave fewer than 1000.
  EXPECT_EQ(ids.size(), 1000u);
  // Relies on the machine's clock being set; a count of seconds since start-up would fall below
  // this bound.
  EXPECT_GT(base::unix_seconds_now(), 1'700'000'000u);
}

}  // namespace
}  // namespace workspaces
