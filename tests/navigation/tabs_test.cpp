/*
 * Checks the tab and pane records by themselves, then the helpers that create, find, limit and
 * watch tabs in a backend. The JSON tests compare whole strings, so a change in key order or in
 * how null is written fails them. insert_tab and remove_tab take the new revision as an argument
 * and stamp it on what they change, which is why the expected numbers differ from those the tabs
 * were built with.
 */
#include "navigation/tabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "session/new_tab.h"

namespace navigation {
namespace {

using navigation_testing::NavigationTest;

// The smallest tab whose JSON is easy to spell out. Its revision matters only until insert_tab
// replaces it.
state::TabState small_tab(std::string id, std::uint64_t revision) {
  state::TabState tab;
  tab.id = std::move(id);
  tab.revision = revision;
  tab.current_path = "local:///";
  tab.title = "/";
  tab.crumbs = {vfs::Crumb{"/", "local:///"}};
  return tab;
}

constexpr std::string_view kNoCapabilities =
    R"({"write":false,"trash":false,"restore_trash":false,"replace":false,"open_external":false,)"
    R"("preview":false,"terminal":false,"shell":false,"permissions":false})";

// Mirrors small_tab in its written form. `revision` is the one given to insert_tab: a tab built
// with 1 and inserted at 2 is expected as 2.
std::string small_tab_json(std::string_view id, int revision) {
  return R"({"id":")" + std::string(id) + R"(","revision":)" + std::to_string(revision) +
         R"(,"loading":false,"needs_listing":false,"current_path":"local:///","unavailable":null,"partial":false,"title":"/",)"
         R"("crumbs":[{"name":"/","path":"local:///"}],"capabilities":)" +
         std::string(kNoCapabilities) + R"(,"files":[],"back":[],"forward":[]})";
}

TEST(UiStateJson, KeysInOrderWithNullMarkAndLabel) {
  state::UiState ui;
  ui.revision = 9;
  // Inserting also makes the tab active and gives the pane the same revision as the tab. The
  // state's own revision, 9, is untouched.
  ui.left_pane.insert_tab(0, small_tab("tab-1", 1), 2);
  ui.right_pane.insert_tab(0, small_tab("tab-2", 1), 3);
  ui.active_pane = state::PaneSide::right;
  EXPECT_EQ(state::ui_state_reply(ui),
            R"({"revision":9,"left_pane":{"id":"left","revision":2,"tabs":[)" + small_tab_json("tab-1", 2) +
                R"(],"active_tab_id":"tab-1"},"right_pane":{"id":"right","revision":3,"tabs":[)" +
                small_tab_json("tab-2", 3) +
                R"(],"active_tab_id":"tab-2"},"active_pane":"right","clipboard":null,"undo_label":null})");

  ui.clipboard = state::ClipboardMark{state::ClipboardMark::Operation::cut, {"local:///a", "local:///b"}};
  ui.undo_label = "Undo rename";
  const std::string text = state::ui_state_reply(ui);
  EXPECT_THAT(text, ::testing::EndsWith(
                        R"("active_pane":"right","clipboard":{"operation":"cut","paths":["local:///a","local:///b"]},)"
                        R"("undo_label":"Undo rename"})"));
  // A snapshot must equal its source in full, including the clipboard mark and the undo label.
  EXPECT_EQ(state::snapshot_ui_state(ui), ui);
}

TEST(PaneStateJson, PaneReplyKeysInOrder) {
  state::PaneState pane{state::PaneSide::left, 0, {}, {}};
  // Index 5 lies past the end of an empty pane, so the tab goes to the first place.
  pane.insert_tab(5, small_tab("tab-4", 1), 7);
  EXPECT_EQ(state::pane_state_reply(pane),
            R"({"id":"left","revision":7,"tabs":[)" + small_tab_json("tab-4", 7) + R"(],"active_tab_id":"tab-4"})");
}

TEST(TabHistory, PushKeepsTheLatestFiftyAndClearsForward) {
  state::TabState tab;
  tab.forward = {"local:///f"};
  // The 51 pushes record locations 0 to 50. With room for 50, location 0 drops out and 1 becomes
  // the oldest.
  for (int step = 0; step < 51; ++step) {
    tab.current_path = "local:///" + std::to_string(step);
    tab.push_history();
  }
  ASSERT_EQ(tab.back.size(), 50u);
  EXPECT_EQ(tab.back.front(), "local:///1");
  EXPECT_EQ(tab.back.back(), "local:///50");
  EXPECT_TRUE(tab.forward.empty());
  tab.push_history();  // the same location as the last entry is added again
  EXPECT_EQ(tab.back.back(), "local:///50");
  // The extra push drops location 1 at the front, so the last two places, 48 and 49, both hold
  // location 50.
  EXPECT_EQ(tab.back[48], "local:///50");
}

TEST(PaneTabs, RemovalChoosesTheNextActiveTab) {
  struct Case {
    std::string active;
    std::size_t removed;
    std::string expected_active;
  };
  const std::vector<Case> cases = {
      {"tab-3", 2, "tab-2"},  // the active last tab: the new last one
      {"tab-1", 0, "tab-2"},  // the active first tab: the one that followed it
      {"tab-1", 1, "tab-1"},  // an inactive tab: unchanged
  };
  for (const auto& one : cases) {
    state::PaneState pane;
    // Index 9 is past the end each time, so the tabs line up in the order given. Each insertion
    // also changes the active tab, so the case sets its own afterwards.
    for (const char* id : {"tab-1", "tab-2", "tab-3"}) pane.insert_tab(9, small_tab(id, 1), 1);
    pane.active_tab_id = one.active;
    // The removed tab is handed back to the caller, and the pane takes revision 4. Position 2
    // holds "tab-3", hence the + 1 in the id check.
    state::TabState removed = pane.remove_tab(one.removed, 4);
    EXPECT_EQ(removed.id, "tab-" + std::to_string(one.removed + 1));
    EXPECT_EQ(pane.active_tab_id, one.expected_active) << one.removed;
    EXPECT_EQ(pane.revision, 4u);
  }
}

TEST(ListingRuns, BeginListingReplacesTokenAndFlag) {
  state::TabState tab;
  tab.pending_request = "r1";
  state::ListingTicket first = tab.begin_listing();
  EXPECT_EQ(first.seq, 1u);
  EXPECT_TRUE(first.active->load());
  {
    // The guard releases the first run's flag when the block ends, after the second run has begun.
    // Each run needs a flag of its own: with a shared one, the end of the old run would mark the
    // new one as finished.
    state::ListingGuard guard(first);
    state::ListingTicket second = tab.begin_listing();
    // Starting a second listing asks the first to stop, raises the sequence number and forgets the
    // pending request.
    EXPECT_TRUE(first.token.stop_requested());
    EXPECT_FALSE(second.token.stop_requested());
    EXPECT_EQ(second.seq, 2u);
    EXPECT_FALSE(tab.pending_request);
  }
  // The older run's release leaves the newer run's flag alone.
  EXPECT_FALSE(first.active->load());
  EXPECT_TRUE(tab.listing_active->load());
}

TEST_F(NavigationTest, NewTabStateNumbersTabsAndFillsTheLocation) {
  vfs::FileMeta entry;
  entry.name = "a";
  state::TabState first = session::new_tab_state(*backend, "local:///home/u", {entry});
  state::TabState second = session::new_tab_state(*backend, "local:///home", {});
  // Numbers come from the backend's counter, so building a tab uses one up even though it is not
  // placed in a pane here.
  EXPECT_EQ(first.id, "tab-1");
  EXPECT_EQ(second.id, "tab-2");
  EXPECT_EQ(first.revision, 1u);
  EXPECT_EQ(first.title, backend->router->display_name("local:///home/u"));
  EXPECT_EQ(first.crumbs, backend->router->breadcrumbs("local:///home/u"));
  EXPECT_EQ(first.files.size(), 1u);
  // A tab built with its files has no listing running and none counted yet.
  EXPECT_FALSE(first.listing_active->load());
  EXPECT_EQ(first.listing_seq, 0u);
  EXPECT_TRUE(first.back.empty());
}

TEST_F(NavigationTest, LookupsAndTheTabLimit) {
  EXPECT_EQ(check_tab_limit(*backend, state::PaneSide::left).error().message, "state not initialized");
  install_state();
  // find_tab searches both panes and answers with the side, while find_pane_tab sees only the tabs
  // it is given and so misses tab-2 on the left.
  EXPECT_EQ(*find_tab(ui(), "tab-2"), state::PaneSide::right);
  EXPECT_EQ(find_tab(ui(), "tab-9").error().message, "tab tab-9 not found");
  auto copy = ui();
  EXPECT_EQ(find_pane_tab(copy.left_pane.tabs, "tab-2").error().message, "no tab tab-2");

  // The left pane starts with one tab, so 39 additions bring it to 40.
  for (int count = 1; count < 40; ++count) {
    ASSERT_TRUE(create_tab(*backend, state::PaneSide::left, session::new_tab_state(*backend, "local:///home/u", {})));
  }
  const std::uint64_t revision = ui().revision;
  EXPECT_EQ(check_tab_limit(*backend, state::PaneSide::left).error().message, "A pane can contain at most 40 tabs");
  // create_tab applies the limit itself, so a caller that skips check_tab_limit still cannot add a
  // 41st tab. The refusal leaves the revision alone.
  EXPECT_EQ(create_tab(*backend, state::PaneSide::left, session::new_tab_state(*backend, "local:///", {})).error().message,
            "A pane can contain at most 40 tabs");
  EXPECT_EQ(ui().revision, revision);
  EXPECT_EQ(ui().left_pane.tabs.size(), 40u);
}

TEST_F(NavigationTest, WatchLeavesOutTabsThatNeedAListing) {
  // Before there is a state the call asks for no watch at all, so the later call is the only one
  // recorded.
  watch_open_folders(*backend);
  EXPECT_TRUE(fs->watched().empty());
  install_state("local:///home/u", "local:///home");
  {
    std::lock_guard lock(backend->navigation_mutex);
    auto restored = session::new_tab_state(*backend, "local:///srv", {});
    restored.needs_listing = true;
    backend->ui->right_pane.insert_tab(5, std::move(restored), 2);
    backend->ui->left_pane.insert_tab(5, session::new_tab_state(*backend, "local:///home/u", {}), 2);
  }
  watch_open_folders(*backend);
  ASSERT_EQ(fs->watched().size(), 1u);
  EXPECT_THAT(fs->watched()[0], ::testing::ElementsAre("/home/u", "/home/u", "/home"));
}

}  // namespace
}  // namespace navigation
