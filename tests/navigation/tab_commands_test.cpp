/*
 * Runs the tab commands against an in-memory file system and checks both what they answer and what
 * they leave in the backend's state. A test starts from the state the fixture installs, calls a
 * command on `backend`, then compares the returned pane with a fresh reading through `ui()` or
 * `tab()`. Situations the commands do not produce by themselves are written straight into
 * `backend->ui` under `navigation_mutex`. Closed tabs pass through `sessions`: close_tab adds to
 * them and reopen_tab takes them out again. Tests that loop over cases usually set
 * `next_tab_number` back to 1 before installing the state, because they name tabs by id.
 */
#include "navigation/tab_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "navigation/listing.h"
#include "navigation/remote.h"

namespace navigation {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using state::PaneSide;

// Reduces a pane to its ids in tab order, so that one matcher checks both which tabs are there and
// where they stand.
std::vector<std::string> ids_of(const state::PaneState& pane) {
  std::vector<std::string> ids;
  for (const auto& tab : pane.tabs) ids.push_back(tab.id);
  return ids;
}

// Lays out the folders the expected counts rest on: /home/u lists two entries, "a.txt" and "work",
// while /home/u/work lists one, "sub". /srv is an empty folder outside the home folder.
class TabCommandsTest : public navigation_testing::NavigationTest {
 protected:
  TabCommandsTest() {
    fs->memory->put_file("/home/u/a.txt", "x");
    fs->memory->put_folder("/home/u/work/sub");
    fs->memory->put_folder("/srv");
    install_state();  // tab-1 left, tab-2 right, both at the home folder
  }
  /// Opens `count` more tabs at `path` in the pane.
  void open_tabs(PaneSide side, int count, const std::string& path = "/home/u/work") {
    // A failed ASSERT_TRUE returns from this helper only, and the calling test goes on. The tab
    // opened last ends up active, and a count of 0 leaves the pane as it was.
    for (int index = 0; index < count; ++index) ASSERT_TRUE(new_tab(*backend, side, path));
  }

  // GoogleTest builds the fixture anew for each test, so the closed tabs add up within one test,
  // across its loop rounds, but not between tests.
  session::Sessions sessions;
};

TEST_F(TabCommandsTest, NewTabBecomesActiveAndIsListedInFullByItsLoad) {
  auto pane = new_tab(*backend, PaneSide::left, "/home/u/work");
  ASSERT_TRUE(pane);
  // Both panes draw on one number sequence: tab-2 is in the right pane, so the left pane's second
  // tab is tab-3.
  EXPECT_THAT(ids_of(pane->pane), ElementsAre("tab-1", "tab-3"));
  EXPECT_EQ(pane->pane.active_tab_id, "tab-3");
  // One change gives one revision: the state, the pane and the new tab all carry the same number.
  EXPECT_EQ(pane->pane.revision, ui().revision);
  EXPECT_EQ(pane->pane.tabs[1].revision, ui().revision);
  EXPECT_EQ(pane->pane.tabs[1].current_path, "local:///home/u/work");
  // new_tab answers before the folder is listed. The empty `files` therefore means "not known
  // yet", which `needs_listing` tells apart from an empty folder.
  EXPECT_TRUE(pane->pane.tabs[1].needs_listing);
  EXPECT_TRUE(pane->pane.tabs[1].files.empty());
  EXPECT_FALSE(fs->watched().empty());

  runtime::ElasticPool pool;
  // load_tab does the listing that new_tab left open, clears `needs_listing`, and returns with the
  // child count of the folder "sub" already filled in.
  auto loaded = load_tab(*backend, pool, "tab-3", {});
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->tab.needs_listing);
  ASSERT_EQ(loaded->tab.files.size(), 1u);
  EXPECT_EQ(loaded->tab.files[0].name, "sub");
  EXPECT_TRUE(loaded->tab.files[0].child_count.has_value());
  pool.shutdown();

  // Read after the load, so that a change made by the load is not counted against the refused
  // command. A missing folder must leave the revision and the two tabs, tab-1 and tab-3, alone.
  const std::uint64_t revision = ui().revision;
  EXPECT_FALSE(new_tab(*backend, PaneSide::left, "/home/u/none"));
  EXPECT_EQ(ui().revision, revision);
  EXPECT_EQ(ui().left_pane.tabs.size(), 2u);
}

// A new tab of a folder another tab shows whole shares that tab's listing, and is answered without it
// when the page holds that tab; any tab that is not a whole, current listing of the folder leaves the new
// tab to list it.
TEST_F(TabCommandsTest, NewTabTakesTheWholeListingAnotherTabShows) {
  // Each case is one way tab-1 may differ from a whole, current listing; `copied` says whether the
  // new tab may still take its files.
  struct Case {
    std::string name;
    std::function<void(state::TabState&)> change;  // made to tab-1, which shows the folder's listing
    bool copied;
  };
  const std::vector<Case> cases = {
      {"a whole listing", [](state::TabState&) {}, true},
      {"loading", [](state::TabState& shown) { shown.loading = true; }, false},
      {"unavailable", [](state::TabState& shown) { shown.unavailable = failure::failure_from_message("gone"); }, false},
      {"cut short", [](state::TabState& shown) { shown.partial = true; }, false},
      {"not listed yet", [](state::TabState& shown) { shown.needs_listing = true; }, false},
      {"awaiting a connection", [](state::TabState& shown) { shown.awaiting_connect = true; }, false},
      {"a listing running", [](state::TabState& shown) { (void)shown.begin_listing(); }, false},
      {"another folder", [this](state::TabState& shown) { shown.set_location(*backend->router, "local:///srv", {}); }, false},
  };
  // Every case runs twice, because taking the files from tab-1 and leaving them out of the answer
  // are separate decisions: the first depends on tab-1 alone, the second also on what the page
  // holds.
  for (const Case& one : cases) {
    for (const bool page_holds : {false, true}) {
      const std::string label = one.name + (page_holds ? ", held" : ", not held");
      // Restarting the numbers makes the installed tabs tab-1 and tab-2 and the new one tab-3 in
      // every round. The held map and the expected sharing name them by these ids.
      backend->next_tab_number = 1;
      // The right tab shows /srv, so tab-1 is the one tab that could supply the listing of
      // /home/u/work.
      install_state("local:///home/u/work", "local:///srv");
      {
        std::lock_guard lock(backend->navigation_mutex);
        state::TabState& shown = backend->ui->left_pane.tabs[0];
        // Listing through the router gives tab-1 the folder's real entry, "sub", without a load.
        // The case's change comes after it, so that it acts on an otherwise complete tab.
        shown.files = *backend->router->list_dir("local:///home/u/work");
        one.change(shown);
      }
      state::HeldListings held;
      // The held revisions are read after the edits above, so they match the tabs' current
      // records. An older number would count as not held.
      if (page_holds) held = {{"tab-1", tab("tab-1").revision}, {"tab-2", tab("tab-2").revision}};
      auto pane = new_tab(*backend, PaneSide::right, "/home/u/work", held);
      ASSERT_TRUE(pane) << label << ": " << pane.error().message;
      const state::TabState made = tab("tab-3");
      EXPECT_EQ(made.needs_listing, !one.copied) << label;
      EXPECT_EQ(made.files.size(), one.copied ? 1u : 0u) << label;
      // Equal entries are not enough here: shares_with asks whether both tabs use the same stored
      // listing rather than two equal ones.
      EXPECT_EQ(made.files.shares_with(tab("tab-1").files), one.copied) << label;
      // For "a whole listing" the new tab has the file in both rounds, but only the held round
      // answers {"tab-3": "tab-1"} in place of the files. In the other cases holding tab-1 makes
      // no difference.
      const bool shared = one.copied && page_holds;
      EXPECT_EQ(pane->listings_shared, (shared ? state::SharedListings{{"tab-3", "tab-1"}} : state::SharedListings{}))
          << label;
      const auto answer = nlohmann::json::parse(state::pane_reply_json(*pane));
      // Index 1 is tab-3, after tab-2. Files that were left out are null, while a tab still to be
      // listed sends an empty array, so the two can be told apart.
      EXPECT_EQ(answer["tabs"][1]["files"].is_null(), shared) << label;
      EXPECT_EQ(answer.contains("shared_listings"), shared) << label;
    }
  }

  // While a refresh pass runs, its tabs may be about to change: the new tab lists the folder itself.
  backend->next_tab_number = 1;
  install_state();
  // Raising the counter by hand makes a refresh pass count as running during the next call. tab-1
  // and tab-2 both show the folder being opened.
  ++backend->refresh_passes_running;
  ASSERT_TRUE(new_tab(*backend, PaneSide::right, "/home/u"));
  // The counter goes back before the refusal below, which is then decided with no pass running.
  --backend->refresh_passes_running;
  EXPECT_TRUE(tab("tab-3").needs_listing);
  // A folder that cannot be read is refused with its kind, whether another tab shows it or not.
  fs->fail_listing("/home/u", base::Error{base::ErrorKind::permission, "cannot read /home/u: Permission denied"});
  auto refused = new_tab(*backend, PaneSide::right, "/home/u");
  ASSERT_FALSE(refused);
  // The error kind of the file system arrives as the failure kind of the same name, so a caller
  // can tell a permission problem from a missing folder.
  EXPECT_EQ(refused.error().kind, failure::FailureKind::permission);
}

TEST_F(TabCommandsTest, CloseChoosesTheActiveTabAndRecordsTheClosedOne) {
  struct Case {
    std::string name;
    std::size_t tabs;           // tabs in the left pane before the close
    std::string active_before;  // "" keeps the last opened tab active
    std::string closed;
    std::vector<std::string> expected_ids;
    std::string expected_active;
  };
  // Left pane tab ids: tab-1, then tab-3, tab-4 when opened.
  const std::vector<Case> cases = {
      {"only tab", 1, "tab-1", "tab-1", {"tab-3"}, "tab-3"},
      {"active first", 3, "tab-1", "tab-1", {"tab-3", "tab-4"}, "tab-3"},
      {"active last", 3, "tab-4", "tab-4", {"tab-1", "tab-3"}, "tab-3"},
      {"inactive", 3, "tab-1", "tab-3", {"tab-1", "tab-4"}, "tab-1"},
  };
  // The active tab after a close follows position. Closing the active tab-4 at the end selects the
  // new last tab, tab-3; closing the active tab-1 at the front selects its follower, tab-3;
  // closing an inactive tab changes nothing. A pane's only tab is replaced by a new one, which
  // becomes active.
  for (const auto& one : cases) {
    backend->next_tab_number = 1;
    install_state();
    // The installed state already supplies tab-1, so a case of 3 tabs opens 2 more, and the "only
    // tab" case opens none.
    open_tabs(PaneSide::left, static_cast<int>(one.tabs) - 1);
    ASSERT_TRUE(set_active_tab(*backend, PaneSide::left, one.active_before));
    // Taken after set_active_tab, which adds a revision of its own. The close then adds exactly
    // one, even where it also creates a replacement tab.
    const std::uint64_t revision = ui().revision;
    auto pane = close_tab(*backend, sessions, nullptr, PaneSide::left, one.closed);
    ASSERT_TRUE(pane) << one.name << ": " << pane.error().message;
    EXPECT_THAT(ids_of(pane->pane), ElementsAreArray(one.expected_ids)) << one.name;
    EXPECT_EQ(pane->pane.active_tab_id, one.expected_active) << one.name;
    EXPECT_EQ(pane->pane.revision, revision + 1) << one.name;
    EXPECT_EQ(tab_snapshot(*backend, one.closed).error().message, "tab " + one.closed + " not found");
  }
  // The state is installed anew for each case but `sessions` is not, so the four closes add up to
  // four entries.
  EXPECT_EQ(sessions.closed_tabs.size(), cases.size());
}

TEST_F(TabCommandsTest, CloseOnlyTabReplacesItWithTheHomeFolder) {
  const std::uint64_t revision = ui().revision;
  auto pane = close_tab(*backend, sessions, nullptr, PaneSide::right, "tab-2");
  ASSERT_TRUE(pane);
  ASSERT_EQ(pane->pane.tabs.size(), 1u);
  // The replacement is a new tab with a new id, not the closed one reset to the home folder.
  EXPECT_NE(pane->pane.tabs[0].id, "tab-2");
  EXPECT_EQ(pane->pane.active_tab_id, pane->pane.tabs[0].id);
  EXPECT_EQ(pane->pane.tabs[0].current_path, "local:///home/u");
  EXPECT_EQ(pane->pane.tabs[0].revision, revision + 1);
  // Unlike a tab from new_tab, the replacement arrives with its files: "a.txt" and "work".
  EXPECT_EQ(pane->pane.tabs[0].files.size(), 2u);
  ASSERT_EQ(sessions.closed_tabs.size(), 1u);
  EXPECT_EQ(sessions.closed_tabs[0].path, "local:///home/u");
  EXPECT_FALSE(sessions.closed_tabs[0].terminals);
  EXPECT_EQ(close_tab(*backend, sessions, nullptr, PaneSide::left, "tab-2").error().message, "no tab tab-2");
}

TEST_F(TabCommandsTest, TwentyOneClosedTabsReopenTwentyNewestFirst) {
  // 21 more tabs make 22 with tab-1. Closing 21 leaves tab-1 in place, so the replacement of a
  // pane's only tab does not come into play.
  open_tabs(PaneSide::left, 21);
  std::vector<std::string> closed_paths;
  for (int index = 0; index < 21; ++index) {
    const std::string id = ui().left_pane.tabs.back().id;
    {
      std::lock_guard lock(backend->navigation_mutex);
      // Gives the tab a numbered folder that does not exist, so that the saved path can no longer
      // be listed when the tab is reopened.
      backend->ui->left_pane.tabs.back().current_path = "local:///home/u/work/" + std::to_string(index);
    }
    closed_paths.push_back("local:///home/u/work/" + std::to_string(index));
    ASSERT_TRUE(close_tab(*backend, sessions, nullptr, PaneSide::left, id));
  }
  // The list stops at 20 entries, so the 21 closes leave one fewer than were made.
  EXPECT_EQ(sessions.closed_tabs.size(), 20u);
  // The tabs were closed on the left and reopen on the right: the closed list belongs to no pane.
  // Twenty reopened tabs and tab-2 make 21, below the pane limit.
  for (int index = 20; index >= 1; --index) {
    auto pane = reopen_tab(*backend, sessions, PaneSide::right);
    ASSERT_TRUE(pane) << index;
    // The closed folders no longer exist: each reopens at the nearest ancestor that can be listed.
    EXPECT_EQ(pane->pane.tabs.back().current_path, "local:///home/u/work");
    // Falling back to an ancestor counts as a working tab, so no failure is shown on it.
    EXPECT_FALSE(pane->pane.tabs.back().unavailable);
  }
  // Reopening uses up its entry. After twenty reopens nothing is left, which also shows that the
  // 21st closed tab was not kept.
  EXPECT_EQ(reopen_tab(*backend, sessions, PaneSide::right).error().message, "No recently closed tab");
}

TEST_F(TabCommandsTest, ReopenRestoresHistoryAndNeverConnects) {
  std::vector<std::string> long_back;
  for (int index = 0; index < 60; ++index) long_back.push_back("local:///b" + std::to_string(index));
  // Neither "deeper" nor its parent "deleted" exists, so the search for a folder to show has to
  // climb two levels, to /home/u.
  sessions.closed_tabs.push_back(session::SavedTab{"local:///home/u/deleted/deeper", long_back, {"local:///f"}, {}});
  auto pane = reopen_tab(*backend, sessions, PaneSide::left);
  ASSERT_TRUE(pane);
  // Refers into `pane`, which is assigned again further down; it must not be read after that.
  const state::TabState& reopened = pane->pane.tabs.back();
  EXPECT_EQ(reopened.current_path, "local:///home/u");
  EXPECT_FALSE(reopened.unavailable);
  ASSERT_EQ(reopened.back.size(), 50u);
  // Of the 60 saved entries, b0 to b59, the latest 50 remain. The first ten go, which makes b10
  // the oldest.
  EXPECT_EQ(reopened.back.front(), "local:///b10");
  EXPECT_THAT(reopened.forward, ElementsAre("local:///f"));
  EXPECT_EQ(pane->pane.active_tab_id, reopened.id);

  // A server path is kept as it stands: no connection is made and no ancestor is tried. The tab
  // comes back empty, with a message saying why.
  sessions.closed_tabs.push_back(session::SavedTab{"ssh://box/home/u", {}, {}, {}});
  pane = reopen_tab(*backend, sessions, PaneSide::left);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->pane.tabs.back().current_path, "ssh://box/home/u");
  EXPECT_TRUE(pane->pane.tabs.back().files.empty());
  ASSERT_TRUE(pane->pane.tabs.back().unavailable);
  EXPECT_EQ(pane->pane.tabs.back().unavailable->message, kNotConnectedOnRestore);
}

TEST_F(TabCommandsTest, ReopenKeepsAFolderWhoseStorageIsAway) {
  // Unreachable storage is treated differently from a missing folder: the tab stays at /srv
  // instead of climbing to an ancestor, and shows the error's own message.
  fs->fail_listing("/srv", base::Error{base::ErrorKind::unreachable, "Stale file handle"});
  sessions.closed_tabs.push_back(session::SavedTab{"local:///srv", {}, {}, {}});
  auto pane = reopen_tab(*backend, sessions, PaneSide::left);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->pane.tabs.back().current_path, "local:///srv");
  ASSERT_TRUE(pane->pane.tabs.back().unavailable);
  EXPECT_EQ(pane->pane.tabs.back().unavailable->message, "Stale file handle");
}

TEST_F(TabCommandsTest, FortyTabLimitChangesNothing) {
  // tab-1 and 39 more fill the left pane to its limit of 40.
  open_tabs(PaneSide::left, 39);
  sessions.closed_tabs.push_back(session::SavedTab{"local:///home/u", {}, {}, {}});
  const state::UiState before = ui();
  const std::string limit = "A pane can contain at most 40 tabs";
  EXPECT_EQ(new_tab(*backend, PaneSide::left, "/home/u").error().message, limit);
  EXPECT_EQ(reopen_tab(*backend, sessions, PaneSide::left).error().message, limit);
  // No index means the end of the other pane. The full pane here is the destination, and the
  // refused move must leave tab-2 where it was.
  EXPECT_EQ(move_tab(*backend, PaneSide::right, "tab-2", std::nullopt).error().message, limit);
  // Without a tab id the command would open a new tab, which is why the limit applies to it as
  // well.
  EXPECT_EQ(prepare_remote_location(*backend, PaneSide::left, std::nullopt, "ssh://box/x").error().message, limit);
  EXPECT_EQ(ui().revision, before.revision);
  EXPECT_EQ(ui().left_pane.tabs.size(), 40u);
  EXPECT_EQ(sessions.closed_tabs.size(), 1u);  // still offered
}

TEST_F(TabCommandsTest, ReorderCountsPositionsInTheFinalOrder) {
  // Index 2 is the last place among three tabs, and 99 lies past the end and is cut back to it.
  // The place counts with the moved tab already taken out: counted before that, index 2 would put
  // `first` between `second` and `third`.
  for (std::uint64_t index : {2u, 99u}) {
    install_state();
    open_tabs(PaneSide::left, 2);
    // The tab numbers are not restarted in this loop, so the ids are read from the state instead
    // of being written out.
    const std::string first = ui().left_pane.tabs[0].id;
    const std::string second = ui().left_pane.tabs[1].id;
    const std::string third = ui().left_pane.tabs[2].id;
    const std::uint64_t revision = ui().revision;
    auto pane = reorder_tab(*backend, PaneSide::left, first, index);
    ASSERT_TRUE(pane);
    EXPECT_THAT(ids_of(pane->pane), ElementsAre(second, third, first)) << index;
    // `third` was opened last and is active; reordering another tab does not change that.
    EXPECT_EQ(pane->pane.active_tab_id, third);
    EXPECT_EQ(pane->pane.revision, revision + 1);
  }
}

TEST_F(TabCommandsTest, MovingTheOnlyTabLeavesACopyOfItsFolder) {
  {
    std::lock_guard lock(backend->navigation_mutex);
    // Sets up a listing that is still running and has three entries so far. Three differs from the
    // two real entries of the home folder, so the copy below can only have come from this tab.
    backend->ui->right_pane.tabs[0].loading = true;
    backend->ui->right_pane.tabs[0].files.edit().resize(3);
  }
  auto panes = move_tab(*backend, PaneSide::right, "tab-2", std::nullopt);
  ASSERT_TRUE(panes);
  // The answer is a pair, the pane the tab left first and the pane it entered second. These names
  // refer into `panes` and hold until it is assigned again.
  const auto& [source, destination] = *panes;
  EXPECT_EQ(source.pane.id, PaneSide::right);
  ASSERT_EQ(source.pane.tabs.size(), 1u);
  // The moved tab keeps its id; the copy left behind gets a new one, so that an id names one tab
  // across both panes.
  EXPECT_NE(source.pane.tabs[0].id, "tab-2");
  EXPECT_EQ(source.pane.tabs[0].current_path, "local:///home/u");
  EXPECT_EQ(source.pane.tabs[0].files.size(), 3u);
  EXPECT_TRUE(tab(source.pane.tabs[0].id).files.shares_with(tab("tab-2").files));
  ASSERT_TRUE(source.pane.tabs[0].unavailable);
  // The running listing goes with tab-2 and will not complete the copy, which shares the three
  // entries and therefore carries a message that they are incomplete.
  EXPECT_EQ(source.pane.tabs[0].unavailable->message, kListingIncomplete);
  EXPECT_THAT(ids_of(destination.pane), ElementsAre("tab-1", "tab-2"));
  EXPECT_EQ(destination.pane.active_tab_id, "tab-2");
  EXPECT_EQ(destination.pane.tabs[1].revision, ui().revision);
  EXPECT_EQ(ui().active_pane, PaneSide::left);

  // Moves tab-2 back to the right pane; index 0 puts it in front of the copy left there.
  panes = move_tab(*backend, PaneSide::left, "tab-2", 0);
  ASSERT_TRUE(panes);
  EXPECT_EQ(panes->second.pane.tabs[0].id, "tab-2");
}

// The answers leave out the files of every tab whose record the page holds at its revision, and carry the
// files of every other tab, whether the pane holds a large listing or not.
TEST_F(TabCommandsTest, AnswersCarryOnlyTheListingsThePageLacks) {
  constexpr std::size_t kBig = 5000;
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const state::HeldListings&)> run;
  };
  // Both helpers turn a refusal into text starting with "failed", so the loop below can treat each
  // command's result as a list of JSON answers.
  auto one = [](auto pane) -> std::vector<std::string> {
    if (!pane) return {"failed: " + pane.error().message};
    return {state::pane_reply_json(*pane)};
  };
  auto two = [](auto panes) -> std::vector<std::string> {
    if (!panes) return {"failed: " + panes.error().message};
    return {state::pane_reply_json(panes->first), state::pane_reply_json(panes->second)};
  };
  // Before each case: left tab-1 (large when asked) and tab-3 at /home/u/work, right tab-2.
  const std::vector<Case> cases = {
      {"new tab", [this, one](const state::HeldListings& held) { return one(new_tab(*backend, PaneSide::left, "/home/u", held)); }},
      {"close", [this, one](const state::HeldListings& held) {
         return one(close_tab(*backend, sessions, nullptr, PaneSide::left, "tab-3", held));
       }},
      {"close the only tab", [this, one](const state::HeldListings& held) {
         return one(close_tab(*backend, sessions, nullptr, PaneSide::right, "tab-2", held));
       }},
      {"reopen", [this, one](const state::HeldListings& held) {
         sessions.closed_tabs.push_back(session::SavedTab{"local:///home/u", {}, {}, {}});
         return one(reopen_tab(*backend, sessions, PaneSide::left, held));
       }},
      {"reorder", [this, one](const state::HeldListings& held) { return one(reorder_tab(*backend, PaneSide::left, "tab-1", 1, held)); }},
      {"move", [this, two](const state::HeldListings& held) { return two(move_tab(*backend, PaneSide::left, "tab-1", 0, held)); }},
      {"move the only tab", [this, two](const state::HeldListings& held) {
         return two(move_tab(*backend, PaneSide::right, "tab-2", std::nullopt, held));
       }},
      {"set active", [this](const state::HeldListings&) -> std::vector<std::string> {
         auto active = set_active_tab(*backend, PaneSide::left, "tab-1");
         return {active ? serialize_active_tab(*active) : "failed"};
       }},
  };
  for (const bool big : {false, true}) {
    for (const bool page_holds : {false, true}) {
      for (const auto& one_case : cases) {
        const std::string label = one_case.name + (big ? ", large tab" : "") + (page_holds ? ", held" : ", not held");
        // The cases name tab-1, tab-2 and tab-3, so each round needs the numbers to start over.
        backend->next_tab_number = 1;
        install_state();
        open_tabs(PaneSide::left, 1);
        if (big) {
          std::lock_guard lock(backend->navigation_mutex);
          // The entries are added without a new revision. That does no harm here, because the held
          // revisions are read from the state afterwards.
          auto& files = backend->ui->left_pane.tabs[0].files.edit();
          for (std::size_t index = 0; index < kBig; ++index) {
            vfs::FileMeta entry;
            entry.name = "entry-" + std::to_string(index);
            entry.path = "local:///home/u/" + entry.name;
            files.push_back(std::move(entry));
          }
        }
        const state::UiState before = ui();
        state::HeldListings held;
        if (page_holds) {
          for (const auto* pane : {&before.left_pane, &before.right_pane}) {
            // The page holds every tab at its revision before the command. A tab the command
            // creates is missing from this map, so its files are expected in the answer unless
            // they are shared.
            for (const auto& tab : pane->tabs) held[tab.id] = tab.revision;
          }
        }
        std::size_t size = 0;
        for (const std::string& text : one_case.run(held)) {
          ASSERT_FALSE(text.starts_with("failed")) << label << ": " << text;
          size += text.size();
          const auto answer = nlohmann::json::parse(text);
          // The answer of "set active" has no tab records, so there is nothing to compare beyond
          // its size.
          if (!answer.contains("tabs")) continue;
          for (const auto& record : answer["tabs"]) {
            const std::string id = record["id"];
            // A new tab of a folder tab-1 shows whole has tab-1's files, which the page holds.
            const bool was_held = held.contains(id) || (answer.contains("shared_listings") && answer["shared_listings"].contains(id));
            EXPECT_EQ(record["files"].is_null(), was_held) << label << ": " << id;
            if (!was_held) {
              EXPECT_EQ(record["files"].size(), tab(id).files.size()) << label << ": " << id;
            }
            // A record without files still says everything else, at the tab's new revision.
            EXPECT_EQ(record["revision"], tab(id).revision) << label << ": " << id;
          }
        }
        // The size limits catch a large listing that slips into an answer. With everything held,
        // both panes of a move together stay below 8000 characters; otherwise the 5000 entries
        // must bring more than 5000 * 20 = 100000. Two cases are exempt from the lower limit: "set
        // active" sends no files, and "close the only tab" answers with the right pane, while the
        // large tab is on the left.
        if (big && page_holds) {
          EXPECT_LT(size, 8000u) << label;
        } else if (big && one_case.name != "set active" && one_case.name != "close the only tab") {
          EXPECT_GT(size, kBig * 20) << label;
        }
      }
    }
  }
}

TEST_F(TabCommandsTest, AnOlderHeldRecordGetsTheFiles) {
  open_tabs(PaneSide::left, 1);
  const state::TabState first = tab("tab-1");
  // Neither number matches: tab-1 is held one revision too old and tab-3 at 0. A held record
  // counts only at exactly the tab's current revision.
  auto pane = reorder_tab(*backend, PaneSide::left, "tab-3", 0, {{"tab-1", first.revision - 1}, {"tab-3", 0}});
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pane->listings_held.empty());
  // tab-1's first revision still matches, because reordering tab-3 gave tab-1 no new one.
  pane = reorder_tab(*backend, PaneSide::left, "tab-3", 0, {{"tab-1", first.revision}});
  ASSERT_TRUE(pane);
  EXPECT_THAT(pane->listings_held, ElementsAre("tab-1"));
}

TEST_F(TabCommandsTest, ActiveTabAndPane) {
  const std::uint64_t revision = ui().revision;
  auto active = set_active_tab(*backend, PaneSide::left, "tab-1");
  ASSERT_TRUE(active);
  EXPECT_EQ(serialize_active_tab(*active),
            R"({"id":"left","revision":)" + std::to_string(revision + 1) + R"(,"active_tab_id":"tab-1"})");
  // Choosing the active tab changes the pane's record but not the tab's, so a page holding the
  // tab's listing can keep it.
  EXPECT_EQ(tab("tab-1").revision, 1u);
  // tab-2 exists, but in the right pane: the lookup covers only the pane that was named.
  EXPECT_EQ(set_active_tab(*backend, PaneSide::left, "tab-2").error().message, "no tab tab-2");
  ASSERT_TRUE(set_active_pane(*backend, PaneSide::right));
  EXPECT_EQ(ui().active_pane, PaneSide::right);
  // The two successful commands add one revision each, and the refused one between them adds none.
  EXPECT_EQ(ui().revision, revision + 2);
  // Which pane is active belongs to the state as a whole, so the pane's own revision stays at 1.
  EXPECT_EQ(ui().right_pane.revision, 1u);
}

TEST_F(TabCommandsTest, BeforeTheStateEveryCommandRefuses) {
  {
    std::lock_guard lock(backend->navigation_mutex);
    // Removes the state the fixture installed. The missing state is reported ahead of anything
    // about the arguments, as the last call shows with a path and a request that match nothing.
    backend->ui.reset();
  }
  const std::string message = "state not initialized";
  EXPECT_EQ(new_tab(*backend, PaneSide::left, "/home/u").error().message, message);
  EXPECT_EQ(close_tab(*backend, sessions, nullptr, PaneSide::left, "tab-1").error().message, message);
  EXPECT_EQ(set_active_pane(*backend, PaneSide::left).error().message, message);
  EXPECT_EQ(reorder_tab(*backend, PaneSide::left, "tab-1", 0).error().message, message);
  EXPECT_EQ(move_tab(*backend, PaneSide::left, "tab-1", 0).error().message, message);
  EXPECT_EQ(cancel_navigation(*backend, "tab-1", "x", "r").error().message, message);
}

// Server locations in tabs.
TEST_F(TabCommandsTest, PrepareShowsAServerFolderWithoutConnecting) {
  for (const char* path : {"/home/u", "local:///home/u", "recycle-bin:///", "computer:///"}) {
    EXPECT_EQ(prepare_remote_location(*backend, PaneSide::left, "tab-1", path).error().message,
              kOnlyServersPrepare)
        << path;
  }
  // Read after the four refusals, so the + 1 below belongs to the successful call alone.
  const std::uint64_t revision = ui().revision;
  auto pane = prepare_remote_location(*backend, PaneSide::left, "tab-1", "ssh://box/srv");
  ASSERT_TRUE(pane);
  const state::TabState& prepared = pane->tabs[0];
  EXPECT_EQ(prepared.current_path, "ssh://box/srv");
  // The folder shown before goes into the history, so the user can go back from a server that was
  // never connected.
  EXPECT_THAT(prepared.back, ElementsAre("local:///home/u"));
  ASSERT_TRUE(prepared.unavailable);
  EXPECT_EQ(prepared.unavailable->message, kConnectToBrowse);
  EXPECT_EQ(prepared.revision, revision + 1);
  EXPECT_EQ(pane->revision, revision + 1);
  EXPECT_TRUE(tab("tab-1").awaiting_connect);

  // The same location again keeps the history.
  ASSERT_TRUE(prepare_remote_location(*backend, PaneSide::left, "tab-1", "ssh://box/srv"));
  EXPECT_THAT(tab("tab-1").back, ElementsAre("local:///home/u"));

  // Without a tab id the location opens in a new tab at the end of the pane, and that tab becomes
  // active.
  pane = prepare_remote_location(*backend, PaneSide::right, std::nullopt, "ssh://box/srv");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->tabs.size(), 2u);
  EXPECT_EQ(pane->active_tab_id, pane->tabs[1].id);
  EXPECT_EQ(prepare_remote_location(*backend, PaneSide::right, "tab-1", "ssh://box/srv").error().message,
            "no tab tab-1");
}

TEST_F(TabCommandsTest, CancelNavigationMatchesPathAndRequest) {
  {
    std::lock_guard lock(backend->navigation_mutex);
    // Makes tab-1 look as if request "req-1" were still loading its current folder.
    backend->ui->left_pane.tabs[0].pending_request = "req-1";
    backend->ui->left_pane.tabs[0].loading = true;
  }
  // This copy keeps the listing token from before the cancel, as a running listing would, so it
  // can show below whether the stop request arrives.
  const state::TabState before = tab("tab-1");
  // The path matches but the request does not, so a late cancel for another request gets the tab
  // back unchanged, and no error.
  auto unchanged = cancel_navigation(*backend, "tab-1", "local:///home/u", "req-0");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->revision, before.revision);
  EXPECT_TRUE(unchanged->loading);
  // Repeating the cancel is accepted and raises `listing_seq` once more: one above the starting
  // value after the first round, two after the second.
  for (int round = 1; round <= 2; ++round) {
    auto cancelled = cancel_navigation(*backend, "tab-1", "local:///home/u", "req-1");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->listing_seq, before.listing_seq + round);
    EXPECT_FALSE(cancelled->loading);
    EXPECT_EQ(cancelled->revision, ui().revision);
    EXPECT_TRUE(before.listing_token.stop_requested());
  }
  EXPECT_EQ(cancel_navigation(*backend, "tab-8", "x", "req-1").error().message, "tab tab-8 not found");
}

}  // namespace
}  // namespace navigation
