/*
 * Runs Store objects against prepared data folders and checks which workspace a window takes at
 * its start, what it reads from there and what it writes back. load_overview, load_start_view and
 * write_session can each be the first call on a store; the loaded state also holds the window's
 * claim on its workspace. Several stores on one folder play several windows, and a claim of one
 * shows up under elsewhere in the overview of another. The broken-folder tests expect the fault in
 * the overview's errors and a window that starts all the same.
 */
#include "workspaces/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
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

// The layout opens /layout with split on, while the saved state the fixture writes for aa opens
// /saved with split off, so the path or the view in an answer tells which of the two was used.
std::string workspace_file(const std::string& id, const std::string& name, const std::string& startup = "resume") {
  nlohmann::json file = {{"schemaVersion", 1},
                         {"id", id},
                         {"name", name},
                         {"icon", "home"},
                         {"color", "blue"},
                         {"theme", {{"palette", "plovik"}, {"style", "auto"}}},
                         {"layout",
                          {{"panes",
                            {{"left", {{"tabs", {{{"path", "/layout"}}}}, {"active", 0}}},
                             {"right", {{"tabs", nlohmann::json::array()}, {"active", 0}}},
                             {"active", "left"}}},
                           {"view", {{"split", true}}}}},
                         {"startup", startup}};
  return file.dump();
}

// The machine label is fixed because the index lists default workspaces by it: the fixture below
// maps host/me to aa.
Store store_in(const TempDir& dir, bool restore, std::optional<std::string> requested = std::nullopt) {
  return Store(StoreSetup{dir.str(), restore, "host/me", std::move(requested)});
}

nlohmann::json index_of(const TempDir& dir) {
  return nlohmann::json::parse(read_file(dir.path() / "workspaces/index.json"));
}

nlohmann::json overview_of(Store& store) {
  auto answer = load_overview(store);
  EXPECT_TRUE(answer) << answer.error().message;
  return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
}

// A user name is passed over when it is missing, empty or not valid UTF-8, as the lone 0xFF byte
// is. With no name left the label says user, and with no host it says localhost.
TEST(MachineLabelTest, HostAndFirstUsableUser) {
  EXPECT_EQ(machine_label("pc", {"", "bob", "carol"}), "pc/bob");
  EXPECT_EQ(machine_label("pc", {std::nullopt, std::nullopt, std::nullopt}), "pc/user");
  EXPECT_EQ(machine_label(std::nullopt, {"\xff", std::nullopt, "carol"}), "localhost/carol");
}

TEST(FirstRunTest, LayoutsOfTheLibraryBecomeWorkspaces) {
  TempDir dir;
  dir.write("settings.json", R"({"schemaVersion": 1, "palette": "fjord", "theme": "dark", "split": false})");
  const std::string panes = R"({"left": {"tabs": [{"path": "/m"}], "active": 0},
                                "right": {"tabs": [], "active": 0}, "active": "left"})";
  // Four layouts go in and two come out: the name made of blanks and the value 3 are dropped, and
  // the blanks around Photos are trimmed. Photos precedes Music, which matches the order of the
  // untrimmed names, where a blank (0x20) sorts before M (0x4D).
  dir.write("library.json", R"({"workspaces": {"Music": )" + panes + R"(, "  Photos ": )" + panes + R"(, "   ": )" +
                                panes + R"(, "Bad": 3}})");
  Store store = store_in(dir, true);
  nlohmann::json overview = overview_of(store);
  const nlohmann::json index = index_of(dir);
  ASSERT_EQ(index["order"].size(), 2u);
  EXPECT_TRUE(index["active"].is_null());
  EXPECT_TRUE(overview["active"].is_null());
  ASSERT_EQ(overview["workspaces"].size(), 2u);
  EXPECT_EQ(overview["workspaces"][0]["name"], "Photos");
  EXPECT_EQ(overview["workspaces"][1]["name"], "Music");
  for (int i = 0; i < 2; ++i) {
    const nlohmann::json& workspace = overview["workspaces"][i];
    EXPECT_EQ(workspace["id"], index["order"][i]);
    EXPECT_EQ(workspace["startup"], "layout");
    // Palette and style come from the settings file, but its split value does not reach the
    // workspace's view, which stays empty.
    EXPECT_EQ(workspace["theme"], (nlohmann::json{{"palette", "fjord"}, {"style", "dark"}}));
    EXPECT_EQ(workspace["layout"]["view"], nlohmann::json::object());
    EXPECT_EQ(workspace["layout"]["panes"]["left"]["tabs"][0]["path"], "/m");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "workspaces" / (workspace["id"].get<std::string>() + ".json")));
  }
}

TEST(FirstRunTest, WithoutLayoutsOnlyTheIndexIsWritten) {
  TempDir dir;
  Store store = store_in(dir, true);
  nlohmann::json overview = overview_of(store);
  EXPECT_EQ(index_of(dir), (nlohmann::json{{"schemaVersion", 1},
                                           {"order", nlohmann::json::array()},
                                           {"active", nullptr},
                                           {"defaults", nlohmann::json::object()}}));
  EXPECT_THAT(overview["workspaces"], IsEmpty());
  EXPECT_EQ(overview["machine"], "host/me");
}

// Three workspaces: aa is this machine's default and has saved panes, bb has no state file, and cc
// starts from its layout although it has a state file. The index has no active member, so a test
// can tell whether a start wrote one.
class StartTest : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("workspaces/aa.json", workspace_file("aa", "A"));
    dir.write("workspaces/bb.json", workspace_file("bb", "B"));
    dir.write("workspaces/cc.json", workspace_file("cc", "C", "layout"));
    dir.write("workspaces/index.json",
              R"({"schemaVersion": 1, "order": ["aa", "bb", "cc"], "defaults": {"host/me": "aa"}})");
    dir.write("workspaces/state/aa.json",
              R"({"version": 1, "workspace": {"left": {"tabs": [{"path": "/saved"}], "active": 0},
                  "right": {"tabs": [], "active": 0}, "active": "right"}, "view": {"split": false}})");
    dir.write("workspaces/state/cc.json", R"({"version": 1, "workspace": null, "view": {}})");
  }

  TempDir dir;
};

TEST_F(StartTest, CandidatesTakeTheFirstFreeWorkspace) {
  Store first = store_in(dir, true);
  nlohmann::json overview = overview_of(first);
  EXPECT_EQ(overview["active"], "aa");
  EXPECT_EQ(overview["machineDefault"], "aa");
  EXPECT_EQ(index_of(dir)["active"], "aa");
  // Its own session file, with its view.
  EXPECT_EQ(overview["view"], (nlohmann::json{{"split", false}}));
  auto panes = load_start_view(first);
  ASSERT_TRUE(panes && *panes);
  EXPECT_EQ((*panes)->left.tabs[0].path, "/saved");

  // Both candidates of the second window are the held workspace.
  Store second = store_in(dir, true);
  // This start replaces the aa that the first one put in the index with null, even though the
  // first window still holds that workspace.
  nlohmann::json other = overview_of(second);
  EXPECT_TRUE(other["active"].is_null());
  EXPECT_TRUE(index_of(dir)["active"].is_null());
  EXPECT_THAT(other["elsewhere"], ElementsAre("aa"));
  EXPECT_THAT(overview_of(first)["elsewhere"], IsEmpty());

  // The one asked for wins over the default; a "layout" start-up ignores the session file.
  Store third = store_in(dir, true, "cc");
  nlohmann::json asked = overview_of(third);
  EXPECT_EQ(asked["active"], "cc");
  EXPECT_EQ(asked["view"], (nlohmann::json{{"split", true}}));
  EXPECT_THAT(overview_of(first)["elsewhere"], ElementsAre("cc"));
  auto layout = load_start_view(third);
  ASSERT_TRUE(layout && *layout);
  EXPECT_EQ((*layout)->left.tabs[0].path, "/layout");

  // Dropping the state frees the workspace at once.
  first.state.reset();
  // The second store was loaded while aa was still held, so its overview must look up the claims
  // again instead of repeating what it found at its start.
  EXPECT_THAT(overview_of(second)["elsewhere"], ElementsAre("cc"));
}

TEST_F(StartTest, AWindowOnAFolderTakesNothingAndWritesNothing) {
  const std::string index_before = read_file(dir.path() / "workspaces/index.json");
  Store store = store_in(dir, false);
  nlohmann::json overview = overview_of(store);
  EXPECT_TRUE(overview["active"].is_null());
  EXPECT_EQ(overview["view"], nlohmann::json::object());
  EXPECT_EQ(read_file(dir.path() / "workspaces/index.json"), index_before);
  auto panes = load_start_view(store);
  ASSERT_TRUE(panes);
  EXPECT_FALSE(*panes);
  ASSERT_THAT(write_session(store, Workspace{}), IsOk());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "session.json"));
}

TEST_F(StartTest, TheWindowKeepsItsWorkspaceWhenItsFileGoes) {
  Store store = store_in(dir, true);
  (void)overview_of(store);
  std::filesystem::remove(dir.path() / "workspaces/aa.json");
  std::filesystem::remove(dir.path() / "workspaces/bb.json");
  nlohmann::json overview = overview_of(store);
  // Both files are gone, but only bb disappears: the store still holds aa, which moves from first
  // in the order to last.
  ASSERT_EQ(overview["workspaces"].size(), 2u);
  EXPECT_EQ(overview["workspaces"][0]["id"], "cc");
  EXPECT_EQ(overview["workspaces"][1]["id"], "aa");
  EXPECT_EQ(overview["active"], "aa");
}

TEST_F(StartTest, SavesGoToTheWorkspaceSessionFileWithItsView) {
  Store store = store_in(dir, true);
  Workspace panes;
  panes.left.tabs.push_back(SavedTab{"/new", {"/old"}, {}, std::nullopt});
  // No load comes before this call, yet the file below has split false, which the test never
  // passes in: write_session takes it from the state it loads on the way.
  ASSERT_THAT(write_session(store, panes), IsOk());
  // Members stand in a fixed order with path first, not sorted by key as in session.json.
  EXPECT_EQ(read_file(dir.path() / "workspaces/state/aa.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"workspace\": {\n"
            "    \"left\": {\n"
            "      \"tabs\": [\n"
            "        {\n"
            "          \"path\": \"/new\",\n"
            "          \"back\": [\n"
            "            \"/old\"\n"
            "          ],\n"
            "          \"forward\": []\n"
            "        }\n"
            "      ],\n"
            "      \"active\": 0\n"
            "    },\n"
            "    \"right\": {\n"
            "      \"tabs\": [],\n"
            "      \"active\": 0\n"
            "    },\n"
            "    \"active\": \"left\"\n"
            "  },\n"
            "  \"view\": {\n"
            "    \"split\": false\n"
            "  }\n"
            "}\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "session.json"));
}

TEST_F(StartTest, AnIndexThatCannotBeWrittenDoesNotKeepTheWindowFromStarting) {
  // No file may grow (as on a full disk), whatever the user's rights.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // A write past the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the store can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = before;
  // Only the soft limit drops to 0. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  Store store = store_in(dir, true);
  auto overview = load_overview(store);
  // The limit and the handler are restored before the result is checked: ASSERT_TRUE returns from
  // the test on failure and would otherwise leave the whole process unable to grow a file.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(overview) << overview.error().message;
  const nlohmann::json answer = nlohmann::json::parse(*overview);
  // The window still takes aa although the index could not record it; the failed save becomes one
  // entry in errors.
  EXPECT_EQ(answer["active"], "aa");
  ASSERT_EQ(answer["errors"].size(), 1u);
  EXPECT_THAT(answer["errors"][0].get<std::string>(), testing::StartsWith("cannot save "));
  EXPECT_THAT(answer["elsewhere"], IsEmpty());
  // The index file is left as it was, and no longer written.
  EXPECT_FALSE(index_of(dir).contains("active"));
  EXPECT_FALSE(store.state->writable);
}

TEST(BrokenDataFolderTest, AFileInPlaceOfTheDataFolderStillLetsTheWindowStart) {
  TempDir dir;
  dir.write("plovik", "not a folder");
  Store store(StoreSetup{dir.str() + "/plovik", true, "host/me", std::nullopt});
  auto panes = load_start_view(store);
  ASSERT_TRUE(panes) << panes.error().message;
  EXPECT_FALSE(*panes);
  const nlohmann::json overview = overview_of(store);
  EXPECT_TRUE(overview["active"].is_null());
  // A path below a plain file fails with ENOTDIR, whose message ends this error. It is listed once
  // although load_start_view and load_overview both ran.
  ASSERT_EQ(overview["errors"].size(), 1u);
  EXPECT_THAT(overview["errors"][0].get<std::string>(), testing::EndsWith("Not a directory"));
  EXPECT_EQ(read_file(dir.path() / "plovik"), "not a folder");
}

}  // namespace
}  // namespace workspaces
