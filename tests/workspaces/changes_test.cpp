/*
 * Checks the operations that change workspaces: patching, creating, choosing a default, ordering,
 * deleting and saving a view. Each test fills a temporary folder with workspace files and an
 * index, lets a Store load it, calls an operation and then compares its answer with what is on
 * disk. Refused changes get as much attention as accepted ones: the message must fit, and where
 * the file is checked, it must be unchanged. Tests change files behind the store's back as well,
 * so they also depend on operations looking at the folder again.
 */
#include "workspaces/changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace workspaces {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;
using testing_support::read_file;
using testing_support::TempDir;

// A workspace file with no layout and no "updated". The "note" key cannot be patched, but must
// still be there after the file is rewritten.
nlohmann::json workspace_json(const std::string& id) {
  return {{"schemaVersion", 1},
          {"id", id},
          {"name", "W " + id},
          {"icon", "home"},
          {"color", "blue"},
          {"theme", {{"palette", "plovik"}, {"style", "auto"}}},
          {"settings", {{"zoom", 1}, {"showHidden", true}}},
          {"startup", "resume"},
          {"created", 7},
          {"note", "kept"}};
}

// Three workspaces, with this window holding aa on the machine host/me.
class ChangesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"aa", "bb", "cc"}) {
      dir.write(std::string("workspaces/") + id + ".json", workspace_json(id).dump());
    }
    // Two machines have bb as their default and one has cc, so deleting bb has to drop two entries
    // and keep the third.
    dir.write("workspaces/index.json",
              R"({"schemaVersion": 1, "order": ["aa", "bb", "cc"], "active": "bb",
                  "defaults": {"host/me": "bb", "other/you": "bb", "third/x": "cc"}})");
  }

  // Builds the store on the first call, so that a test can add or remove files before anything is
  // loaded. Later calls return the same store with its state.
  Store& store() {
    if (!store_) store_.emplace(StoreSetup{dir.str(), true, "host/me", std::string("aa")});
    return *store_;
  }

  // Reads the file from disk each time, so the checks see what was written and not what the store
  // remembers.
  nlohmann::json file_of(const std::string& id) {
    return nlohmann::json::parse(read_file(dir.path() / "workspaces" / (id + ".json")));
  }

  // Gives an empty string for success, so one comparison covers either outcome.
  std::string message_of(const base::Result<Definition>& result) { return result ? "" : result.error().message; }

  TempDir dir;
  // Empty until store() is first called, because the files have to be written before loading.
  std::optional<Store> store_;
};

// A patch replaces each member it names as a whole, and a single bad key or value refuses all of
// it.
TEST_F(ChangesTest, PatchesReplaceWholeMembers) {
  struct Case {
    JsonMap patch;
    std::string message;
  };
  // The messages are parts of the full text. The case with "color" and "zzz" pairs a good value
  // with an unknown key: the good one must not be written either.
  const std::vector<Case> cases = {
      {{{"name", "x"}, {"id", "ff"}}, "id cannot be changed"},
      {{{"created", 1}}, "created cannot be changed"},
      {{{"color", "red"}, {"zzz", 1}}, "zzz cannot be changed"},
      {{{"note", "x"}}, "note cannot be changed"},
      {{{"theme", {{"palette", "fjord"}}}}, "missing field `style`"},
      {{{"settings", {{"split", true}}}}, "split is not a workspace setting"},
      {{{"settings", nullptr}}, "settings"},
      {{{"startup", "Resume"}}, "Resume"},
      {{{"name", "   "}}, "Use a name of 1 to 60 characters"},
      {{{"icon", "Home"}}, "unknown icon Home"},
  };
  const std::string before = read_file(dir.path() / "workspaces/bb.json");
  for (const Case& c : cases) {
    auto result = apply_patch(store(), "bb", c.patch);
    ASSERT_FALSE(result) << c.message;
    EXPECT_THAT(result.error().message, testing::HasSubstr(c.message));
    // The store is shared by all cases, so the file has to be the original after every refusal,
    // not only after the first.
    EXPECT_EQ(read_file(dir.path() / "workspaces/bb.json"), before) << c.message;
  }

  // The old settings were zoom 1 and showHidden true. Only zoom 3 remains afterwards, because
  // "settings" is replaced and not merged, and the name loses its outer spaces.
  auto patched = apply_patch(store(), "bb", {{"settings", {{"zoom", 3}}}, {"name", "  Work  "}});
  ASSERT_TRUE(patched) << patched.error().message;
  EXPECT_EQ(patched->name, "Work");
  EXPECT_EQ(patched->settings, (JsonMap{{"zoom", 3}}));
  // The file had no "updated" before, so a value above 0 comes from this patch.
  EXPECT_GT(patched->updated, 0u);
  const nlohmann::json file = file_of("bb");
  EXPECT_EQ(file["settings"], (nlohmann::json{{"zoom", 3}}));
  // The file is rewritten with the members a patch may not name: "note" and "created" keep their
  // values.
  EXPECT_EQ(file["note"], "kept");
  EXPECT_EQ(file["created"], 7);

  auto layout = apply_patch(store(), "bb", {{"startup", "layout"}});
  ASSERT_TRUE(layout);
  EXPECT_EQ(file_of("bb")["startup"], "layout");
  // The second patch names only "startup"; the name set by the first one must still be there.
  EXPECT_EQ(file_of("bb")["name"], "Work");

  std::filesystem::remove(dir.path() / "workspaces/cc.json");
  // The file went after the store had loaded it, so the answer has to come from the folder and not
  // from memory. Even an empty patch is refused.
  EXPECT_EQ(message_of(apply_patch(store(), "cc", {})), "This workspace no longer exists");
  // This window's own workspace stays patchable after its file went.
  std::filesystem::remove(dir.path() / "workspaces/aa.json");
  // An empty patch is enough to write the file again.
  EXPECT_EQ(message_of(apply_patch(store(), "aa", {})), "");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "workspaces/aa.json"));
}

// Each patch meets a fresh store whose workspace bb has a layout with panes and a view, so a patch that
// replaces only part of a nested member shows whether the rest is kept or reset.
TEST(PatchTest, AnswersEachPatchAsTheRecordsReaderDoes) {
  // Builds a pane with one tab and empty histories. An empty brace list does not give an array in
  // nlohmann::json, so the empty lists are spelled out.
  const auto pane = [](const char* path) {
    const nlohmann::json none = nlohmann::json::array();
    const nlohmann::json tab = {{"path", path}, {"back", none}, {"forward", none}};
    return nlohmann::json{{"tabs", {tab}}, {"active", 0}};
  };
  const nlohmann::json panes = {{"left", pane("local:///a")}, {"right", pane("local:///b")}, {"active", "left"}};
  nlohmann::json bb = workspace_json("bb");
  bb["layout"] = {{"panes", panes}, {"view", {{"split", true}}}};
  // The index lists aa before bb, which is why the refused cases find bb at workspaces[1].
  const auto fresh_store = [&bb](const TempDir& dir) {
    dir.write("workspaces/aa.json", workspace_json("aa").dump());
    dir.write("workspaces/bb.json", bb.dump());
    dir.write("workspaces/index.json", R"({"schemaVersion": 1, "order": ["aa", "bb"]})");
    return std::make_unique<Store>(StoreSetup{dir.str(), true, "host/me", std::string("aa")});
  };
  const auto file_of = [](const TempDir& dir) {
    return nlohmann::json::parse(read_file(dir.path() / "workspaces/bb.json"));
  };

  struct Accepted {
    JsonMap patch;
    nlohmann::json changed;  // the members of the file that differ afterwards, "updated" aside
  };
  // Besides plain objects, the reader takes a theme or a layout as an array in member order:
  // {"fjord", "dark"} is palette, then style. A startup may also be an object whose single key is
  // the variant, with null as its value. An unknown key inside a theme, here "shade", is dropped.
  // The empty patch changes nothing but "updated".
  const std::vector<Accepted> accepted = {
      {{}, nlohmann::json::object()},
      {{{"name", "  Work  "}}, {{"name", "Work"}}},
      {{{"theme", {"fjord", "dark"}}}, {{"theme", {{"palette", "fjord"}, {"style", "dark"}}}}},
      {{{"theme", {{"style", "light"}, {"palette", "moss"}, {"shade", 1}}}},
       {{"theme", {{"palette", "moss"}, {"style", "light"}}}}},
      // A layout replaces the whole layout: what it leaves out takes its default, not the old value.
      {{{"layout", {{"view", {{"sidebarWidth", 300}}}}}},
       {{"layout", {{"panes", nullptr}, {"view", {{"sidebarWidth", 300}}}}}}},
      {{{"layout", {{"panes", nullptr}}}}, {{"layout", {{"panes", nullptr}, {"view", nlohmann::json::object()}}}}},
      {{{"layout", nlohmann::json::array({panes, {{"split", false}}})}},
       {{"layout", {{"panes", panes}, {"view", {{"split", false}}}}}}},
      {{{"settings", nlohmann::json::object()}}, {{"settings", nlohmann::json::object()}}},
      {{{"startup", {{"layout", nullptr}}}}, {{"startup", "layout"}}},
      {{{"color", "red"}, {"icon", "star"}, {"settings", {{"zoom", 5}}}},
       {{"color", "red"}, {"icon", "star"}, {"settings", {{"zoom", 5}}}}},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(nlohmann::json(c.patch).dump());
    // Declared before the store, so that the folder outlives the store using it.
    TempDir dir;
    auto store = fresh_store(dir);
    const nlohmann::json before = file_of(dir);
    auto patched = apply_patch(*store, "bb", c.patch);
    ASSERT_THAT(patched, IsOk());
    nlohmann::json after = file_of(dir);
    // The returned record and the file must agree in full, so a caller can use the answer without
    // reading the file again.
    EXPECT_EQ(nlohmann::json::parse(serialize_workspace(*patched)), after);
    EXPECT_GT(after["updated"].get<std::uint64_t>(), 0u);
    // The expected file is the old one with the listed members laid over it. Comparing the whole
    // then also shows a change to a member the case does not list.
    nlohmann::json unchanged = before;
    for (const auto& [key, value] : c.changed.items()) {
      // Repeats part of the full comparison so that a failure names the member.
      EXPECT_EQ(after[key], value) << key;
      unchanged[key] = value;
    }
    // "updated" was checked above and is taken out of both sides; erasing a key that is absent
    // does nothing.
    after.erase("updated");
    unchanged.erase("updated");
    EXPECT_EQ(after, unchanged);
  }

  struct Refused {
    JsonMap patch;
    base::ErrorKind kind;
    std::string message;
  };
  using base::ErrorKind;
  // A whole pane in spite of its name, with a number where the tab's path should be.
  const nlohmann::json left_tab = {{"tabs", {{{"path", 1}}}}, {"active", 0}};
  // The cases follow the stages of a patch: its keys, then reading the values, then the record's
  // own checks. Only the first error is reported: both panes with the bad tab fail at "left", and
  // the pane with active -1 fails before the missing "right" is noticed. The limits lie just past
  // what is allowed: a name of 61 characters, and zoom 6 where 5 is accepted above. "split" and
  // "zoom" are each refused in the place where the other belongs.
  const std::vector<Refused> refused = {
      {{{"name", "x"}, {"id", "ff"}}, ErrorKind::other, "id cannot be changed"},
      {{{"created", 1}}, ErrorKind::other, "created cannot be changed"},
      {{{"note", "x"}}, ErrorKind::other, "note cannot be changed"},
      // Every key is checked before any value: "name" sorts first and is wrong, "zzz" is named.
      {{{"name", 5}, {"zzz", 1}}, ErrorKind::other, "zzz cannot be changed"},
      // Values are read in ascending key order: the first wrong one is named.
      {{{"name", 2}, {"color", 1}}, ErrorKind::invalid_input,
       "invalid type: integer `1`, expected a string at `color`"},
      {{{"name", nullptr}}, ErrorKind::invalid_input, "invalid type: null, expected a string at `name`"},
      {{{"theme", {{"palette", "fjord"}}}}, ErrorKind::invalid_input, "missing field `style` at `theme`"},
      {{{"theme", {"fjord"}}}, ErrorKind::invalid_input,
       "invalid length 1, expected struct Theme with 2 elements at `theme`"},
      {{{"theme", "dark"}}, ErrorKind::invalid_input,
       "invalid type: string \"dark\", expected struct Theme at `theme`"},
      {{{"settings", nullptr}}, ErrorKind::invalid_input, "invalid type: null, expected a map at `settings`"},
      {{{"startup", "Resume"}}, ErrorKind::invalid_input,
       "unknown variant `Resume`, expected `resume` or `layout` at `startup`"},
      {{{"layout", {{"view", nlohmann::json::array()}}}}, ErrorKind::invalid_input,
       "invalid type: sequence, expected a map at `layout.view`"},
      {{{"layout", {{"panes", {{"left", left_tab}, {"right", left_tab}, {"active", "left"}}}}}},
       ErrorKind::invalid_input, "invalid type: integer `1`, expected a string at `layout.panes.left.tabs[0].path`"},
      {{{"layout", {{"panes", {{"left", {{"tabs", nlohmann::json::array()}, {"active", -1}}}}}}}},
       ErrorKind::invalid_input, "invalid value: integer `-1`, expected u64 at `layout.panes.left.active`"},
      // The record's own checks after reading.
      {{{"name", "   "}}, ErrorKind::other, "Use a name of 1 to 60 characters"},
      {{{"name", std::string(61, 'n')}}, ErrorKind::other, "Use a name of 1 to 60 characters"},
      {{{"icon", "Home"}}, ErrorKind::other, "unknown icon Home"},
      {{{"theme", {"fjord", "dim"}}}, ErrorKind::invalid_input, "settings.json: invalid value for theme"},
      {{{"settings", {{"split", true}}}}, ErrorKind::other, "split is not a workspace setting"},
      {{{"settings", {{"zoom", 6}}}}, ErrorKind::invalid_input, "settings.json: invalid value for zoom"},
      {{{"layout", {{"view", {{"zoom", 1}}}}}}, ErrorKind::other, "zoom is not a layout setting"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(nlohmann::json(c.patch).dump());
    TempDir dir;
    auto store = fresh_store(dir);
    const std::string before = read_file(dir.path() / "workspaces/bb.json");
    EXPECT_THAT(apply_patch(*store, "bb", c.patch), testing_support::FailsWith(c.kind, c.message));
    EXPECT_EQ(read_file(dir.path() / "workspaces/bb.json"), before);
    // The store's memory must match the untouched file too, or a refused patch could still be
    // saved by a later change.
    EXPECT_EQ(store->state->workspaces[1], *read_workspace(nlohmann::json::parse(before)));
  }
}

// Covers which drafts can be read, what a created workspace holds, and the limit of 100
// workspaces.
TEST_F(ChangesTest, DraftsAndTheLimit) {
  struct Case {
    nlohmann::json draft;
    bool reads;
  };
  const nlohmann::json theme = {{"palette", "plovik"}, {"style", "light"}};
  // In an object, "settings" and "layout" may be missing, but null is no substitute for a missing
  // one. In an array every member has its place, with startup last: the five-element form leaves
  // two out, so its "resume" stands where settings belong and the draft is refused.
  const std::vector<Case> cases = {
      {{{"name", "N"}, {"icon", "star"}, {"color", "red"}, {"theme", theme}, {"startup", "resume"}}, true},
      {nlohmann::json::array(
           {"N", "star", "red", theme, nlohmann::json::object(), {{"view", {{"split", true}}}}, "layout"}),
       true},
      {nlohmann::json::array({"N", "star", "red", theme, "resume"}), false},
      {{{"name", "N"}, {"icon", "star"}, {"color", "red"}, {"theme", theme}}, false},
      {{{"name", "N"},
        {"icon", "star"},
        {"color", "red"},
        {"theme", theme},
        {"startup", "resume"},
        {"settings", nullptr}},
       false},
      {{{"name", "N"}, {"icon", "star"}, {"color", "red"}, {"theme", {{"palette", "plovik"}}}, {"startup", "resume"}},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::read_parsed_json<Draft>(c.draft).has_value(), c.reads) << c.draft.dump();
  }
  // The first case leaves out settings and layout, so the new workspace must start with none and
  // with the default layout.
  auto draft = *base::read_parsed_json<Draft>(cases[0].draft);
  auto created = create(store(), draft, std::nullopt);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->id.size(), 32u);
  EXPECT_TRUE(created->settings.empty());
  EXPECT_EQ(created->layout, Layout{});
  // A new workspace goes to the end of the order, in memory and in index.json alike.
  EXPECT_THAT(store().state->index.order, ElementsAre("aa", "bb", "cc", created->id));
  EXPECT_EQ(nlohmann::json::parse(read_file(dir.path() / "workspaces/index.json"))["order"].back(), created->id);

  Draft blank = draft;
  // The blanks are trimmed before the length is checked; counted as they stand, three characters
  // would pass.
  blank.name = " \t ";
  EXPECT_EQ(message_of(create(store(), blank, std::nullopt)), "Use a name of 1 to 60 characters");

  // 99 workspaces allow one more; 100 refuse it and write nothing.
  for (int i = 4; i < 99; ++i) {
    // The three from the fixture and the one just created make 4; i runs from 4 to 98 and adds 95
    // files, which gives 99.
    char id[8];
    // Three hexadecimal digits and the terminator need 4 of the 8 bytes: 4 becomes "004" and 98
    // becomes "062".
    std::snprintf(id, sizeof id, "%03x", i);
    dir.write(std::string("workspaces/") + id + ".json", workspace_json(id).dump());
  }
  // These files were written after the store had loaded and are not in the index, so create() must
  // read the folder again to reach the count of 100 below.
  EXPECT_EQ(message_of(create(store(), draft, std::nullopt)), "");
  EXPECT_EQ(store().state->workspaces.size(), 100u);
  // The number of folder entries before the refused call; the same number afterwards shows that no
  // new file was left behind.
  const auto files = std::distance(std::filesystem::directory_iterator(dir.path() / "workspaces"), {});
  EXPECT_EQ(message_of(create(store(), draft, std::nullopt)), "You can have at most 100 workspaces");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "workspaces"), {}), files);
}

// The default belongs to one machine, and a new order must name exactly the existing workspaces.
TEST_F(ChangesTest, DefaultsAndOrder) {
  auto answer = set_default_workspace(store(), std::string("cc"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(nlohmann::json::parse(*answer)["machineDefault"], "cc");
  auto index = nlohmann::json::parse(read_file(dir.path() / "workspaces/index.json"));
  // Only host/me moves to cc; the defaults of the other two machines stay as they were.
  EXPECT_EQ(index["defaults"], (nlohmann::json{{"host/me", "cc"}, {"other/you", "bb"}, {"third/x", "cc"}}));
  // No id clears this machine's default, and the answer then shows null.
  answer = set_default_workspace(store(), std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(nlohmann::json::parse(*answer)["machineDefault"].is_null());
  // An id that no workspace has is refused as a default.
  EXPECT_FALSE(set_default_workspace(store(), std::string("dd")));

  struct Case {
    std::vector<std::string> order;
    bool accepted;
  };
  // Length alone is not enough: aa, aa, bb has three entries but misses cc, and the last case
  // names all three but one of them twice. Ids are compared with their case, so CC is not cc.
  const std::vector<Case> cases = {
      {{"cc", "aa", "bb"}, true},
      {{"aa", "bb", "cc"}, true},
      {{"aa", "aa", "bb"}, false},
      {{"aa", "bb"}, false},
      {{"aa", "bb", "dd"}, false},
      {{"aa", "bb", "CC"}, false},
      {{}, false},
      {{"aa", "bb", "cc", "cc"}, false},
  };
  for (const Case& c : cases) {
    auto reordered = reorder_workspaces(store(), c.order);
    EXPECT_EQ(reordered.has_value(), c.accepted) << testing::PrintToString(c.order);
    if (!reordered) {
      EXPECT_EQ(reordered.error().message, "The new order must list every workspace once");
    }
  }
  // The last accepted case left the order aa, bb, cc; the reversed one can only be in the file if
  // this call wrote it.
  ASSERT_TRUE(reorder_workspaces(store(), {"cc", "bb", "aa"}));
  EXPECT_EQ(nlohmann::json::parse(read_file(dir.path() / "workspaces/index.json"))["order"],
            (nlohmann::json{"cc", "bb", "aa"}));
}

// An empty order lists every workspace once when there are none; with three workspaces the same
// list is refused above.
TEST_F(ChangesTest, EmptyOrderOnlyWithoutWorkspaces) {
  TempDir empty;
  Store store(StoreSetup{empty.str(), true, "host/me", std::nullopt});
  EXPECT_TRUE(reorder_workspaces(store, {}));
}

TEST_F(ChangesTest, DeleteRemovesThreeFilesAndEveryMention) {
  // bb gets both a session and a lock file so that all its files are there to remove. The session
  // of cc shows that a neighbour's files are left alone.
  dir.write("workspaces/state/bb.json", "{}");
  dir.write("workspaces/state/bb.lock", "");
  dir.write("workspaces/state/cc.json", "{}");
  // This window holds aa, so it cannot delete it.
  EXPECT_EQ(delete_workspace(store(), "aa").error().message, "Switch to another workspace before deleting this one");
  EXPECT_EQ(delete_workspace(store(), "dd").error().message, "This workspace no longer exists");
  // Taken after the two refused calls have made the store load, so whatever loading does to the
  // folder is not counted as the deletion's work.
  std::set<std::string> before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) before.insert(entry.path());
  auto answer = delete_workspace(store(), "bb");
  ASSERT_TRUE(answer) << answer.error().message;
  std::set<std::string> after;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) after.insert(entry.path());
  std::vector<std::string> gone;
  // set_difference needs sorted ranges, which std::set gives. Its result is sorted as well, so the
  // paths below must be in that order.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  const std::string folder = dir.str() + "/workspaces/";
  EXPECT_THAT(gone, ElementsAre(folder + "bb.json", folder + "state/bb.json", folder + "state/bb.lock"));
  const nlohmann::json overview = nlohmann::json::parse(*answer);
  // bb was the default of this machine, so none is left.
  EXPECT_TRUE(overview["machineDefault"].is_null());
  EXPECT_EQ(overview["workspaces"].size(), 2u);
  const nlohmann::json index = nlohmann::json::parse(read_file(dir.path() / "workspaces/index.json"));
  EXPECT_EQ(index["order"], (nlohmann::json{"aa", "cc"}));
  // Both machines that had bb as their default lose the entry; the one with cc keeps it.
  EXPECT_EQ(index["defaults"], (nlohmann::json{{"third/x", "cc"}}));
  // "active" is left to the next window that takes a workspace; this one took aa at load.
  EXPECT_EQ(index["active"], "aa");
  // Without a session file or a lock file.
  EXPECT_TRUE(delete_workspace(store(), "cc"));
}

// A view patch is checked in order: its keys, then its values, then whether the window has a
// workspace at all.
TEST_F(ChangesTest, SaveViewChecksTheWholeViewThenTheWorkspace) {
  struct Case {
    JsonMap patch;
    std::string message;
  };
  // In the third case neither key is allowed; Zoom is named because capitals sort before small
  // letters. "split" is a known key, so only its value is at fault.
  const std::vector<Case> cases = {
      {{{"viewMode", "list"}}, "viewMode is not a layout setting"},
      {{{"schemaVersion", 1}}, "schemaVersion is not a layout setting"},
      {{{"viewMode", 1}, {"Zoom", 1}}, "Zoom is not a layout setting"},
      {{{"split", "yes"}}, "settings.json: invalid value for split"},
  };
  for (const Case& c : cases) {
    auto saved = save_workspace_view(store(), c.patch);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, c.message);
  }
  ASSERT_THAT(save_workspace_view(store(), {}), IsOk());
  // View patches add up, unlike the members given to apply_patch: the later sidebarWidth leaves
  // split in place, and the session ends up with both.
  ASSERT_THAT(save_workspace_view(store(), {{"split", true}}), IsOk());
  ASSERT_THAT(save_workspace_view(store(), {{"sidebarWidth", 300}}), IsOk());
  // The view goes into the session file under state/ for the workspace this window holds.
  const nlohmann::json session = nlohmann::json::parse(read_file(dir.path() / "workspaces/state/aa.json"));
  EXPECT_EQ(session["view"], (nlohmann::json{{"sidebarWidth", 300}, {"split", true}}));

  TempDir other;
  Store without(StoreSetup{other.str(), true, "host/me", std::nullopt});
  // The unknown key is reported first even without a workspace; only a valid patch gets the
  // message about the missing workspace.
  EXPECT_EQ(save_workspace_view(without, {{"viewMode", "list"}}).error().message, "viewMode is not a layout setting");
  EXPECT_EQ(save_workspace_view(without, {{"split", true}}).error().message,
            "Without a workspace, layout settings are global settings");
}

}  // namespace
}  // namespace workspaces
