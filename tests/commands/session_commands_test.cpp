/*
 * Runs the session commands by name against a window process built on a temporary data folder, and
 * checks their JSON answers together with session.json in that folder. A restart is played by
 * building a second Window on the same folder: what the first one saved, or what the test wrote by
 * hand, is what the second one restores. init_state comes first in that path, because it restores
 * the tabs and gives them their ids, and a save before it writes nothing. Terminals travel apart
 * from the tabs, through take_restored_terminals, keyed by those new ids.
 */
#include "commands/session_commands.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "handoff/inbox.h"
#include "router/router.h"
#include "session/launch_arguments.h"
#include "support/temp_dir.h"
#include "test_window.h"
#include "vfs_testing/mem_fs.h"
#include "workspaces/store.h"

namespace commands {
namespace {

using nlohmann::json;

// One window process whose local disk holds /home/u/work.
struct Window : commands_testing::TestWindow {
  Window(const std::string& data_folder, std::vector<std::string> arguments)
      : TestWindow(data_folder, std::move(arguments)) {
    memory->put_folder("/home/u/work");
  }
};

// What a restart must keep of a tab: where it is and its histories.
json tab_places(const json& ui) {
  // The result is [[tabs, active], [tabs, active], active_pane], left pane first. Tab ids stay out
  // of it because a restore numbers the tabs itself; the order of the tabs identifies them
  // instead.
  json places = json::array();
  for (const char* pane : {"left_pane", "right_pane"}) {
    json tabs = json::array();
    for (const json& tab : ui[pane]["tabs"]) {
      tabs.push_back({tab["current_path"], tab["back"], tab["forward"], tab["unavailable"]});
    }
    // The active tab is turned from an id into a position, so it can be compared across processes.
    // With tabs tab-1 and tab-2 and tab-2 active this gives 1; an id that matches no tab would
    // leave 0.
    std::size_t active = 0;
    for (std::size_t i = 0; i < ui[pane]["tabs"].size(); ++i) {
      if (ui[pane]["tabs"][i]["id"] == ui[pane]["active_tab_id"]) active = i;
    }
    places.push_back({tabs, active});
  }
  places.push_back(ui["active_pane"]);
  return places;
}

TEST(InitStateTest, AStartOnAFolderShowsItInBothPanesAndAnswersTheSameStateAgain) {
  testing_support::TempDir data;
  Window window(data.str(), {"/home/u/work"});
  json ui = window.call("init_state");
  EXPECT_EQ(ui["revision"], 1);
  EXPECT_EQ(ui["active_pane"], "left");
  EXPECT_EQ(ui["clipboard"], nullptr);
  EXPECT_EQ(ui["undo_label"], nullptr);
  // Ids are counted across both panes, left first, so the right pane's first tab is tab-2 and not
  // another tab-1.
  for (auto [pane, id] : {std::pair{"left_pane", "tab-1"}, std::pair{"right_pane", "tab-2"}}) {
    ASSERT_EQ(ui[pane]["tabs"].size(), 1u) << pane;
    const json& tab = ui[pane]["tabs"][0];
    EXPECT_EQ(tab["id"], id);
    EXPECT_EQ(tab["current_path"], "local:///home/u/work");
    // The state is answered before the folder is read: the tab has no files yet and asks for a
    // listing.
    EXPECT_EQ(tab["needs_listing"], true);
    EXPECT_EQ(tab["files"], json::array());
    EXPECT_EQ(ui[pane]["active_tab_id"], id);
    EXPECT_EQ(ui[pane]["revision"], 1);
  }
  // The whole state is compared, revision and ids included, so a second call that built new tabs
  // or counted a change would fail here.
  EXPECT_EQ(window.call("init_state"), ui);
  EXPECT_EQ(window.call("take_restored_terminals"), json::object());
  EXPECT_EQ(window.call("launched_with_folder"), true);
  EXPECT_EQ(window.call("opened_by_plovik"), false);

  // A window started on a folder never writes the session file.
  EXPECT_EQ(window.call("save_session", R"({"terminals":null})"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "session.json"));
}

TEST(InitStateTest, WithoutAFolderOrASessionBothPanesStartAtHome) {
  testing_support::TempDir data;
  // The arguments name a workspace but no folder. That is enough for opened_by_plovik to be true
  // while launched_with_folder stays false.
  Window window(data.str(), {"--workspace", "ab"});
  json ui = window.call("init_state");
  EXPECT_EQ(ui["left_pane"]["tabs"][0]["current_path"], "local:///");
  EXPECT_EQ(ui["right_pane"]["tabs"][0]["current_path"], "local:///");
  EXPECT_EQ(window.call("opened_by_plovik"), true);
  EXPECT_EQ(window.call("launched_with_folder"), false);
}

json saved_tab(const std::string& path) { return {{"path", path}}; }

// The two kinds of "active" differ: inside left and right it is the position of a tab, while here
// it is the name of a pane.
json session_file(json left, json right, std::string active = "left") {
  return {{"version", 1}, {"workspace", {{"left", std::move(left)}, {"right", std::move(right)}, {"active", active}}}};
}

TEST(InitStateTest, RestoresTheSavedPanesWithinTheLimitsWithoutConnecting) {
  testing_support::TempDir data;
  json left_tabs = json::array();
  // Five tabs more than the 40 a pane restores, and below ten back entries more than the 50 a tab
  // keeps, so both limits cut something off.
  for (int i = 0; i < 45; ++i) left_tabs.push_back(saved_tab("/l/" + std::to_string(i)));
  json back = json::array();
  for (int i = 0; i < 60; ++i) back.push_back("local:///b/" + std::to_string(i));
  left_tabs[0]["back"] = back;
  left_tabs[0]["forward"] = {"local:///f/1", "local:///f/2", "local:///f/3"};
  json right_tabs = {saved_tab("ssh://box/srv"), saved_tab("/r")};
  data.write("session.json",
             session_file({{"tabs", left_tabs}, {"active", 44}}, {{"tabs", right_tabs}, {"active", 0}}, "right")
                 .dump());

  Window window(data.str(), {});
  json ui = window.call("init_state");
  const json& left = ui["left_pane"];
  ASSERT_EQ(left["tabs"].size(), 40u);
  // The saved position 44 lies beyond the 40 tabs kept, so it falls back to the last of them,
  // position 39, which is tab-40.
  EXPECT_EQ(left["active_tab_id"], "tab-40");
  EXPECT_EQ(left["tabs"][39]["current_path"], "local:///l/39");
  ASSERT_EQ(left["tabs"][0]["back"].size(), 50u);
  // The back history loses its oldest entries: of 0 to 59, the first ten go and 10 to 59 stay in
  // order.
  EXPECT_EQ(left["tabs"][0]["back"][0], "local:///b/10");
  EXPECT_EQ(left["tabs"][0]["back"][49], "local:///b/59");
  EXPECT_EQ(left["tabs"][0]["forward"].size(), 3u);
  EXPECT_EQ(left["tabs"][0]["needs_listing"], true);
  EXPECT_EQ(left["tabs"][0]["unavailable"], nullptr);

  EXPECT_EQ(ui["active_pane"], "right");
  const json& remote = ui["right_pane"]["tabs"][0];
  // The left pane used up tab-1 to tab-40, and the tabs that were cut took no number.
  EXPECT_EQ(remote["id"], "tab-41");
  EXPECT_EQ(remote["current_path"], "ssh://box/srv");
  // Not listed at start, so nothing connects until the user opens it.
  EXPECT_EQ(remote["needs_listing"], false);
  EXPECT_EQ(remote["unavailable"], json({{"kind", "other"}, {"service", nullptr},
                                         {"message", "Not connected: restoring a session never signs in to remote hosts"}}));
  EXPECT_EQ(ui["right_pane"]["tabs"][1]["current_path"], "local:///r");
}

TEST(InitStateTest, AnEmptySavedPaneGetsAHomeTabAfterTheSavedOnes) {
  testing_support::TempDir data;
  data.write("session.json",
             session_file({{"tabs", json::array()}, {"active", 3}}, {{"tabs", {saved_tab("/r")}}, {"active", 7}}).dump());
  Window window(data.str(), {});
  json ui = window.call("init_state");
  // Saved tabs are numbered before a missing pane is filled, so the right pane's tab is tab-1
  // although the left pane normally counts first. Its saved position 7 is also brought back to the
  // one tab there is.
  EXPECT_EQ(ui["right_pane"]["active_tab_id"], "tab-1");
  ASSERT_EQ(ui["left_pane"]["tabs"].size(), 1u);
  EXPECT_EQ(ui["left_pane"]["tabs"][0]["id"], "tab-2");
  EXPECT_EQ(ui["left_pane"]["tabs"][0]["current_path"], "local:///");
}

TEST(InitStateTest, HandsTheCleanedTerminalsOverOnceUnderTheNewTabIds) {
  testing_support::TempDir data;
  json many = json::array();
  for (int i = 0; i < 20; ++i) many.push_back({{"name", "t" + std::to_string(i)}, {"folder", "/w"}});
  // The terminal without a folder sits among the first 16, so the limit and the removal both act
  // on the same list.
  many[1]["folder"] = "";
  json left_tabs = {saved_tab("/a"), saved_tab("/b"), saved_tab("/c")};
  left_tabs[1]["terminals"] = {{"terminals", many}, {"active", 15}, {"shown", true}, {"next_number", 20}};
  // The third tab's one terminal has no folder either. Nothing is left of it, so the tab gets no
  // entry and the answer below holds tab-2 alone.
  left_tabs[2]["terminals"] = {{"terminals", {{{"name", "x"}, {"folder", ""}}}}};
  data.write("session.json",
             session_file({{"tabs", left_tabs}, {"active", 0}}, {{"tabs", json::array()}, {"active", 0}}).dump());

  Window window(data.str(), {});
  window.call("init_state");
  json terminals = window.call("take_restored_terminals");
  ASSERT_EQ(terminals.size(), 1u);
  const json& restored = terminals["tab-2"];
  // The first 16, less the one without a folder; the active index clamped to the shorter list.
  ASSERT_EQ(restored["terminals"].size(), 15u);
  // With t1 gone the list runs t0, t2, up to t15. Position 14 is therefore t15, the same terminal
  // that position 15 named in the file.
  EXPECT_EQ(restored["terminals"][1]["name"], "t2");
  EXPECT_EQ(restored["active"], 14);
  EXPECT_EQ(restored["shown"], true);
  EXPECT_EQ(restored["next_number"], 20);
  EXPECT_EQ(window.call("take_restored_terminals"), json::object());

  // A save without a report of its own keeps the restored terminals with their tabs.
  EXPECT_EQ(window.call("save_session", "{}"), nullptr);
  Window restarted(data.str(), {});
  restarted.call("init_state");
  // The terminals had already been handed over when the save ran, so the window must keep its own
  // copy of them after the handover.
  EXPECT_EQ(restarted.call("take_restored_terminals")["tab-2"], restored);
}

TEST(SaveSessionTest, BeforeInitStateItWritesNothing) {
  testing_support::TempDir data;
  Window window(data.str(), {});
  // The answer is null just as for a save that writes, so the missing file is what tells the two
  // apart.
  EXPECT_EQ(window.call("save_session", R"({"terminals":{}})"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "session.json"));
}

TEST(SaveSessionTest, WhatIsSavedComesBackAfterARestart) {
  testing_support::TempDir data;
  json left_tabs = {saved_tab("/a"), saved_tab("sftp://box/x")};
  left_tabs[0]["back"] = {"local:///", "local:///old"};
  data.write("session.json", session_file({{"tabs", left_tabs}, {"active", 1}},
                                          {{"tabs", {saved_tab("/r")}}, {"active", 0}}, "right").dump());
  Window first(data.str(), {});
  json before = first.call("init_state");
  // The report also names tab-99, which no pane has; the save accepts it and the restart below
  // returns tab-1 alone.
  EXPECT_EQ(first.call("save_session",
                       R"({"terminals":{"tab-1":{"terminals":[{"name":"sh","named":true,"folder":"/a",)"
                       R"("scrollback":"$ ls\n"}],"active":0,"shown":true,"next_number":1},"tab-99":{"terminals":[]}}})"),
            nullptr);

  Window second(data.str(), {});
  json after = second.call("init_state");
  // The active left tab is a remote one, so this also shows that an unavailable tab keeps its
  // place, its position and its reason through a save.
  EXPECT_EQ(tab_places(after), tab_places(before));
  EXPECT_EQ(second.call("take_restored_terminals"),
            json::parse(R"({"tab-1":{"terminals":[{"name":"sh","named":true,"folder":"/a","scrollback":"$ ls\n"}],)"
                        R"("active":0,"shown":true,"next_number":1}})"));

  // An empty report saves every tab without terminals.
  EXPECT_EQ(second.call("save_session", R"({"terminals":{}})"), nullptr);
  Window third(data.str(), {});
  third.call("init_state");
  EXPECT_EQ(third.call("take_restored_terminals"), json::object());
}

TEST(SaveSessionTest, AMalformedTerminalsReportIsRefusedBeforeAnythingRuns) {
  testing_support::TempDir data;
  Window window(data.str(), {});
  window.call("init_state");
  // The harness is called directly because the test needs the kind of the answer. The entry for
  // tab-1 lacks its list of terminals, which is enough to refuse the whole report.
  Answer answer = window.harness->invoke("save_session", R"({"terminals":{"tab-1":{"active":0}}})").answer;
  EXPECT_EQ(answer.kind, AnswerKind::rejection);
  EXPECT_THAT(answer.body, testing::HasSubstr("terminals"));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "session.json"));
}

TEST(TakeOpenedFoldersTest, AnswersTheQueueOnceThenAnEmptyList) {
  testing_support::TempDir data;
  Window window(data.str(), {});
  ASSERT_TRUE(window.inbox->deliver({"local:///a", {}}, {}));
  ASSERT_TRUE(window.inbox->deliver({"local:///b", {"x"}}, {}));
  // Folders come back in the order they were delivered, each with its own names to select, and
  // taking them empties the queue.
  EXPECT_EQ(window.call("take_opened_folders"),
            json::parse(R"([{"path":"local:///a","select":[]},{"path":"local:///b","select":["x"]}])"));
  EXPECT_EQ(window.call("take_opened_folders"), json::array());
}

}  // namespace
}  // namespace commands
