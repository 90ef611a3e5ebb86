/*
 * Checks how a window's panes travel to session.json and back. save_no_workspace_session writes a
 * Live to the data folder, and read_session_file parses the file or, when its text breaks a rule,
 * returns the fallback it was given. The refused texts run through one parameterised test; a
 * separate test shows what is accepted, dropped or defaulted. The last tests go through a Store,
 * whose restore flag decides whether session.json is read and written at all.
 */
#include "workspaces/session_file.h"

#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"
#include "workspaces/store.h"

namespace workspaces {
namespace {

using testing_support::IsOk;
using testing_support::read_file;
using testing_support::TempDir;

Live live_with(Workspace workspace) {
  Live live;
  live.workspace = std::move(workspace);
  return live;
}

// Covers shapes a round trip could lose: scrollback with escape bytes and a terminal without any,
// tabs with and without terminals, both histories, and active indexes other than 0.
Workspace sample_workspace() {
  SavedTerminals terminals{{{"bash", true, "/home/u", "line 1\n\x1b[31mred\x1b[0m\n"}, {"two", false, "/tmp", {}}},
                           1, true, 7};
  return Workspace{
      SavedPane{{SavedTab{"local:///home/u", {"local:///"}, {}, terminals}, SavedTab{"ssh://host/srv", {}, {}, {}}},
                1},
      SavedPane{{SavedTab{"local:///tmp", {}, {"local:///tmp/a"}, {}}}, 0},
      PaneSide::right};
}

// The mask keeps the permission and set-id bits and drops the file type, so a plain 0600 compares
// equal. A failed stat gives -1, which no mode can equal.
int mode_of(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(SessionFileTest, WritesSortedKeysPrettyAndReadsTheSamePanesBack) {
  TempDir dir;
  // This folder does not exist yet: the save has to create it, which is why its mode can be
  // checked further down.
  const std::string data = dir.str() + "/plovik";
  Workspace workspace{SavedPane{{SavedTab{"local:///a", {}, {}, SavedTerminals{{{"t", false, "/a", {}}}, 0, false, 1}}}, 0},
                      SavedPane{{SavedTab{"local:///b", {"local:///"}, {}, {}}}, 0}, PaneSide::left};
  ASSERT_THAT(save_no_workspace_session(data, /*restore=*/true, live_with(workspace)), IsOk());

  const std::string path = no_workspace_session_path(data);
  EXPECT_EQ(read_file(path), R"({
  "version": 1,
  "workspace": {
    "active": "left",
    "left": {
      "active": 0,
      "tabs": [
        {
          "back": [],
          "forward": [],
          "path": "local:///a",
          "terminals": {
            "active": 0,
            "next_number": 1,
            "shown": false,
            "terminals": [
              {
                "folder": "/a",
                "name": "t",
                "named": false
              }
            ]
          }
        }
      ]
    },
    "right": {
      "active": 0,
      "tabs": [
        {
          "back": [
            "local:///"
          ],
          "forward": [],
          "path": "local:///b"
        }
      ]
    }
  }
}
)");
  // Terminal output is kept in these files: only the user may read them.
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(mode_of(data), 0700);

  Live read = read_session_file(path, Live{});
  EXPECT_EQ(read, live_with(workspace));

  ASSERT_THAT(save_no_workspace_session(data, true, live_with(sample_workspace())), IsOk());
  EXPECT_EQ(read_session_file(path, Live{}), live_with(sample_workspace()));
}

// The save reports success although it writes nothing: with restore false, skipping the file is
// the expected outcome and not an error.
TEST(SessionFileTest, AWindowStartedOnAFolderNeverWritesTheFile) {
  TempDir dir;
  ASSERT_THAT(save_no_workspace_session(dir.str(), /*restore=*/false, live_with(sample_workspace())), IsOk());
  EXPECT_FALSE(std::filesystem::exists(no_workspace_session_path(dir.str())));
}

TEST(SessionFileTest, StrayBytesAreWrittenAsReplacementCharactersSoTheFileReadsBack) {
  TempDir dir;
  Workspace workspace = sample_workspace();
  // The byte 0xFF cannot occur in UTF-8. The writer turns it into U+FFFD, bytes EF BF BD; written
  // as it is, it would make the reader refuse the whole file, as the invalid_utf8 case below
  // shows, and one odd path would cost all the panes.
  workspace.left.tabs[0].back = {"local:///bad\xff"};
  ASSERT_THAT(save_no_workspace_session(dir.str(), true, live_with(workspace)), IsOk());
  Live read = read_session_file(no_workspace_session_path(dir.str()), Live{});
  ASSERT_TRUE(read.workspace.has_value());
  EXPECT_EQ(read.workspace->left.tabs[0].back, std::vector<std::string>{"local:///bad\xef\xbf\xbd"});
}

constexpr const char* kPanes =
    R"({"left":{"tabs":[{"path":"/a"}],"active":0},"right":{"tabs":[],"active":0},"active":"left"})";

// The text in before must open the object, and the default after closes it, so a caller that
// passes an opening brace and a version member gets one complete session text.
std::string with_panes(const std::string& before, const std::string& after = "}") {
  return before + R"("workspace":)" + kPanes + after;
}

// The name becomes the last part of the test's name, so it must be unique in the list and hold
// only letters, digits and underscores.
struct RefusedCase {
  const char* name;
  std::string text;
};

class RefusedSessionFileTest : public testing::TestWithParam<RefusedCase> {};

// The fallback holds panes of its own, so a refusal can be told from a file that was read as
// empty. One fault costs the whole file: no valid part of it is mixed into the result.
TEST_P(RefusedSessionFileTest, GivesTheDefault) {
  TempDir dir;
  auto path = dir.write("session.json", GetParam().text);
  Live fallback = live_with(sample_workspace());
  EXPECT_EQ(read_session_file(path.string(), fallback), fallback);
}

const std::string kTab = R"({"tabs":[{"path":"/a"}],"active":0})";

// Some of these sit right at a limit: 4294967296 is one more than a 32-bit next_number can hold,
// 1.0 is refused although it equals 1, and Left differs from left only in case. Leaving out a list
// such as back is allowed, but a null one is not. searchGrouped is refused here when false, while
// the next test accepts a file that has it as true.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedSessionFileTest,
    testing::Values(
        RefusedCase{"empty", ""}, RefusedCase{"bom", "\xef\xbb\xbf" + with_panes(R"({"version":1,)")},
        RefusedCase{"trailing_text", with_panes(R"({"version":1,)") + " x"},
        RefusedCase{"two_values", R"({"version":1} {"version":1})"},
        RefusedCase{"invalid_utf8", R"({"version":1,"workspace":{"left":{"tabs":[{"path":"/a\xff"}],"active":0},)"
                                    R"("right":{"tabs":[],"active":0},"active":"left"}})"},
        RefusedCase{"version_2", R"({"version":2})"}, RefusedCase{"version_text", R"({"version":"1"})"},
        RefusedCase{"version_fraction", R"({"version":1.0})"}, RefusedCase{"no_version", R"({"workspace":null})"},
        RefusedCase{"not_object", "[1]"},
        RefusedCase{"left_only", R"({"version":1,"workspace":{"left":)" + kTab + R"(,"active":"left"}})"},
        RefusedCase{"side_case", R"({"version":1,"workspace":{"left":)" + kTab + R"(,"right":)" + kTab +
                                     R"(,"active":"Left"}})"},
        RefusedCase{"active_negative", R"({"version":1,"workspace":{"left":{"tabs":[],"active":-1},"right":)" +
                                           kTab + R"(,"active":"left"}})"},
        RefusedCase{"active_fraction", R"({"version":1,"workspace":{"left":{"tabs":[],"active":1.5},"right":)" +
                                           kTab + R"(,"active":"left"}})"},
        RefusedCase{"next_number_too_big",
                    R"({"version":1,"workspace":{"left":{"tabs":[{"path":"/a","terminals":{"terminals":[],)"
                    R"("next_number":4294967296}}],"active":0},"right":)" +
                        kTab + R"(,"active":"left"}})"},
        RefusedCase{"back_null", R"({"version":1,"workspace":{"left":{"tabs":[{"path":"/a","back":null}],)"
                                 R"("active":0},"right":)" + kTab + R"(,"active":"left"}})"},
        RefusedCase{"terminals_without_list",
                    R"({"version":1,"workspace":{"left":{"tabs":[{"path":"/a","terminals":{"active":0}}],)"
                    R"("active":0},"right":)" + kTab + R"(,"active":"left"}})"},
        RefusedCase{"view_null", R"({"version":1,"view":null})"},
        RefusedCase{"view_overridable_key", R"({"version":1,"view":{"viewMode":"details"}})"},
        RefusedCase{"view_bad_value", R"({"version":1,"view":{"split":"yes"}})"},
        RefusedCase{"view_migrated_to_overridable", R"({"version":1,"view":{"searchGrouped":false}})"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(SessionFileTest, AcceptsWhatTheRulesAllow) {
  TempDir dir;
  Live fallback = live_with(sample_workspace());
  auto read = [&](std::string_view text) { return read_session_file(dir.write("s.json", text).string(), fallback); };

  EXPECT_EQ(read(R"({"version":1})"), Live{});
  EXPECT_EQ(read(R"({"version":1,"workspace":null})"), Live{});

  Live live = read(R"({"unknown":[1],"version":1,"view":{"split":true,"sidebarView":"x","searchGrouped":true},)"
                   R"("workspace":{"left":{"tabs":[{"path":"/a","terminals":null,"x":1}],"active":9},)"
                   R"("right":{"tabs":[{"path":"/b","terminals":{"terminals":[{"name":"n","folder":"/",)"
                   R"("scrollback":null}]}}],"active":0},"active":"right"}})");
  ASSERT_TRUE(live.workspace.has_value());
  // Only split survives: sidebarView with the value x and searchGrouped with true are dropped
  // without the file being refused.
  EXPECT_EQ(live.view, (JsonMap{{"split", true}}));
  // The active index 9 comes back unchanged although there is one tab, so a reader of this field
  // cannot take it to be in range. Null terminals count as none, and the unknown member x is
  // ignored.
  EXPECT_EQ(live.workspace->left, (SavedPane{{SavedTab{"/a", {}, {}, {}}}, 9}));
  // Members left out get their defaults: named false, active 0, shown false and next_number 0. A
  // null scrollback counts as none.
  EXPECT_EQ(live.workspace->right.tabs[0].terminals, (SavedTerminals{{{"n", false, "/", {}}}, 0, false, 0}));
  EXPECT_EQ(live.workspace->active, PaneSide::right);

  // A repeated key keeps the later value.
  EXPECT_EQ(read(R"({"version":1,"workspace":)" + std::string(kPanes) + R"(,"workspace":null})"), Live{});
}

TEST(SessionStoreTest, ReadsSessionJsonOnlyWhenStartedWithoutAFolder) {
  TempDir dir;
  ASSERT_THAT(save_no_workspace_session(dir.str(), true, live_with(sample_workspace())), IsOk());

  Store restoring(dir.str(), /*restore=*/true);
  EXPECT_THAT(load_start_view(restoring), testing_support::HasValue(std::optional<Workspace>(sample_workspace())));

  Store on_folder(dir.str(), /*restore=*/false);
  EXPECT_THAT(load_start_view(on_folder), testing_support::HasValue(std::optional<Workspace>()));
  ASSERT_THAT(write_session(on_folder, Workspace{}), IsOk());
  // The file stays as the restoring window wrote it.
  EXPECT_EQ(read_session_file(no_workspace_session_path(dir.str()), Live{}), live_with(sample_workspace()));

  ASSERT_THAT(write_session(restoring, Workspace{}), IsOk());
  EXPECT_EQ(read_session_file(no_workspace_session_path(dir.str()), Live{}), live_with(Workspace{}));
}

TEST(SessionStoreTest, AFailedWriteKeepsTheCapturedPanesForTheNextSave) {
  TempDir dir;
  // A folder where the data folder should be a file's parent: the write cannot create session.json.
  dir.write("data/session.json/x", "");
  Store store(dir.str() + "/data", true);
  // No load comes before this call: write_session fills store.state itself, and the panes are in
  // it even though the write fails.
  EXPECT_FALSE(write_session(store, sample_workspace()));
  ASSERT_TRUE(store.state.has_value());
  EXPECT_EQ(store.state->session.workspace, sample_workspace());
}

}  // namespace
}  // namespace workspaces
