// Refreshing tabs after changes: which tabs a change touches, what a pass records (entry deltas or whole
// tabs, one revision), the change lists of watched folders, the fallback of a vanished folder, and passes
// that race other changes of the same tabs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "localfs/local_fs.h"
#include "location/location.h"
#include "navigation/refresh.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/deltas.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "vfs_testing/fault_fs.h"
#include "volumes/change_sets.h"

namespace navigation {
namespace {

using namespace std::chrono_literals;
using state::PaneSide;
namespace fs = std::filesystem;

std::string local(const fs::path& path) { return "local://" + path.string(); }

/// A back end over the real local disk of a private temporary folder, with change lists the test fills as
/// the folder watcher would, and an optional wrapper around the local location.
class LocalRefreshTest : public ::testing::Test {
 protected:
  LocalRefreshTest() {
    localfs::LocalServices services;
    services.changes = changes;
    auto local_fs = std::make_shared<localfs::LocalFs>(pool, services);
    faults = std::make_shared<vfs_testing::FaultFs>(local_fs);
    router::RouterParts parts;
    parts.local = faults;
    parts.open_archive = [this](const std::string&) -> base::Result<std::shared_ptr<vfs::Vfs>> { return archive; };
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }
  ~LocalRefreshTest() override { faults->release(); }

  /// A folder with `count` files f0, f1, ….
  fs::path folder(const std::string& name, int count = 0) {
    const fs::path path = temp.path() / name;
    fs::create_directories(path);
    for (int index = 0; index < count; ++index) temp.write(name + "/f" + std::to_string(index), "x");
    return path;
  }
  /// A listed tab on `location` (needs_listing as given).
  state::TabState listed_tab(const std::string& location, bool needs_listing = false) {
    auto entries = backend->router->list_dir(location);
    state::TabState tab = session::new_tab_state(*backend, location, entries ? *entries : std::vector<vfs::FileMeta>{});
    tab.needs_listing = needs_listing;
    return tab;
  }
  /// Installs the panes with these tabs (ids tab-1, tab-2, … in order, left first), revision 5.
  void install(const std::vector<std::string>& left, const std::vector<std::string>& right = {}) {
    state::UiState ui;
    ui.revision = 5;
    for (const auto& location : left) ui.left_pane.insert_tab(ui.left_pane.tabs.size(), listed_tab(location), 5);
    for (const auto& location : right) ui.right_pane.insert_tab(ui.right_pane.tabs.size(), listed_tab(location), 5);
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui = std::move(ui);
  }
  state::TabState tab(const std::string& id) { return *tab_snapshot(*backend, id); }
  std::uint64_t revision() {
    std::lock_guard lock(backend->navigation_mutex);
    return backend->ui->revision;
  }
  std::set<std::string> names(const std::string& id) {
    std::set<std::string> found;
    for (const auto& entry : tab(id).files) found.insert(entry.name);
    return found;
  }
  /// The ids of the tabs a delta touched, whole or as entry changes.
  static std::set<std::string> touched(const state::StateDelta& delta) {
    std::set<std::string> ids;
    for (const auto& whole : delta.tabs) ids.insert(whole.id);
    for (const auto& change : delta.deltas) ids.insert(change.tab.id);
    return ids;
  }

  testing_support::TempDir temp;
  runtime::ElasticPool pool;
  std::shared_ptr<volumes::WatchState> changes = std::make_shared<volumes::WatchState>();
  std::shared_ptr<vfs_testing::FaultFs> faults;
  std::shared_ptr<vfs_testing::MemoryBackedFs> archive = std::make_shared<vfs_testing::MemoryBackedFs>();
  std::shared_ptr<state::Backend> backend;
};

TEST_F(LocalRefreshTest, NothingChangedOrNothingToRefreshRecordsNothing) {
  const std::string shown = local(folder("a", 3));
  install({shown});
  auto unchanged = refresh_tabs(*backend, pool, std::nullopt, false);
  ASSERT_TRUE(unchanged) << unchanged.error().message;
  EXPECT_EQ(unchanged->revision, 5u);
  EXPECT_TRUE(unchanged->tabs.empty() && unchanged->deltas.empty());

  {
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui->left_pane.tabs[0].needs_listing = true;
  }
  temp.write("a/new", "x");
  auto none = refresh_tabs(*backend, pool, std::nullopt, false);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->revision, 5u);
  EXPECT_TRUE(none->tabs.empty() && none->deltas.empty());
  EXPECT_EQ(revision(), 5u);
}

TEST_F(LocalRefreshTest, FewChangesTravelAsDeltasManyAsWholeTabs) {
  const fs::path path = folder("ten", 10);
  const std::string shown = local(path);
  // Two tabs on one folder: one in each pane.
  install({shown}, {shown});
  fs::rename(path / "f0", path / "g0");
  auto small = refresh_tabs(*backend, pool, std::vector<std::string>{shown}, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->revision, 6u);
  EXPECT_TRUE(small->tabs.empty());
  ASSERT_EQ(small->deltas.size(), 2u);
  for (const auto& change : small->deltas) {
    EXPECT_EQ(change.base_revision, 5u);
    EXPECT_EQ(change.tab.revision, 6u);
    EXPECT_TRUE(change.tab.files.empty());
    ASSERT_EQ(change.upserted.size(), 1u);
    EXPECT_EQ(change.upserted[0].name, "g0");
    EXPECT_EQ(change.removed, std::vector<std::string>{local(path / "f0")});
    EXPECT_TRUE(names(change.tab.id).contains("g0"));
    EXPECT_FALSE(names(change.tab.id).contains("f0"));
  }
  const std::string text = state::state_delta_reply(*small);
  EXPECT_TRUE(text.starts_with(R"({"revision":6,"tabs":[],"deltas":[{"tab":{"id":)")) << text;
  EXPECT_NE(text.find(R"(,"base_revision":5,"upserted":[)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(],"clipboard":null,"undo_label":null})")) << text;
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["deltas"][0]["tab"]["files"], nlohmann::json::array());
  EXPECT_EQ(json["deltas"][0]["removed"][0], local(path / "f0"));

  for (int index = 1; index <= 6; ++index) {
    fs::rename(path / ("f" + std::to_string(index)), path / ("g" + std::to_string(index)));
  }
  auto large = refresh_tabs(*backend, pool, std::nullopt, false);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->revision, 7u);
  EXPECT_TRUE(large->deltas.empty());
  ASSERT_EQ(large->tabs.size(), 2u);
  EXPECT_EQ(large->tabs[0].files.size(), 10u);
  EXPECT_EQ(large->tabs[0].revision, 7u);
}

TEST_F(LocalRefreshTest, DeletedFolderMovesItsTabToTheParent) {
  const fs::path gone = folder("keep/gone", 2);
  install({local(gone)});
  {
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui->left_pane.tabs[0].forward = {"local:///somewhere"};
  }
  fs::remove_all(gone);
  auto delta = refresh_tabs(*backend, pool, std::nullopt, false);
  ASSERT_TRUE(delta);
  ASSERT_EQ(delta->tabs.size(), 1u);
  EXPECT_EQ(delta->revision, 6u);
  const auto moved = tab("tab-1");
  EXPECT_EQ(moved.current_path, local(temp.path() / "keep"));
  ASSERT_FALSE(moved.back.empty());
  EXPECT_EQ(moved.back.back(), local(gone));
  EXPECT_TRUE(moved.forward.empty());
  EXPECT_TRUE(moved.files.empty());
}

TEST_F(LocalRefreshTest, ChangedPathsSelectParentsAndFoldersAtOrBelowThem) {
  const fs::path a = folder("a");
  const fs::path b = folder("a/b");
  const fs::path file = folder("a/b/file");
  const fs::path below = folder("a/b/file/deeper");
  const fs::path other = folder("other");
  install({local(b), local(a), local(other)}, {local(file), local(below)});
  for (const fs::path& shown : {a, b, file, below, other}) temp.write(fs::relative(shown / "new", temp.path()).string(), "x");

  auto delta = refresh_changed_folders(*backend, pool, {local(file)}, false, false);
  ASSERT_TRUE(delta);
  EXPECT_EQ(touched(*delta), (std::set<std::string>{"tab-1", "tab-2", "tab-4", "tab-5"}));
  EXPECT_EQ(delta->revision, 6u);

  temp.write("other/newer", "x");
  temp.write("a/newer", "x");
  auto every_local = refresh_changed_folders(*backend, pool, {}, false, true);
  ASSERT_TRUE(every_local);
  EXPECT_EQ(touched(*every_local), (std::set<std::string>{"tab-2", "tab-3"}));

  // Emptying the trash touches only Recycle Bin tabs: no local tab here.
  temp.write("a/newest", "x");
  auto trash = refresh_changed_folders(*backend, pool, {}, true, false);
  ASSERT_TRUE(trash);
  EXPECT_TRUE(touched(*trash).empty());
  EXPECT_EQ(trash->revision, 7u);
}

TEST_F(LocalRefreshTest, TabInsideAnArchiveRefreshesWhenTheArchiveFileChanges) {
  const fs::path zip = temp.write("a.zip", "zip");
  archive->memory->put_folder("/");
  archive->memory->put_file("/one", "1");
  const std::string inside = "zip://" + zip.string() + "::/";
  install({inside, local(folder("elsewhere"))});
  archive->memory->put_file("/two", "2");
  auto delta = refresh_changed_folders(*backend, pool, {local(zip)}, false, false);
  ASSERT_TRUE(delta);
  EXPECT_EQ(touched(*delta), std::set<std::string>{"tab-1"});
  EXPECT_TRUE(names("tab-1").contains("two"));
}

TEST_F(LocalRefreshTest, WatchedFolderRefreshesFromItsChangeListWhenAllowed) {
  const fs::path path = folder("watched", 4);
  const std::string shown = local(path);
  install({shown});
  changes->watch({path.string()});
  // Only the recorded file comes from the change list; the other one shows that no full listing ran.
  temp.write("watched/recorded", "x");
  temp.write("watched/unrecorded", "x");
  fs::remove(path / "f0");
  changes->record((path / "recorded").string());
  changes->record((path / "f0").string());
  auto delta = refresh_tabs(*backend, pool, std::vector<std::string>{shown}, true);
  ASSERT_TRUE(delta);
  ASSERT_EQ(delta->deltas.size(), 1u);
  ASSERT_EQ(delta->deltas[0].upserted.size(), 1u);
  EXPECT_EQ(delta->deltas[0].upserted[0].name, "recorded");
  EXPECT_EQ(delta->deltas[0].removed, std::vector<std::string>{local(path / "f0")});
  EXPECT_FALSE(names("tab-1").contains("f0"));
  EXPECT_FALSE(names("tab-1").contains("unrecorded"));

  // An unknown change list lists the folder in full.
  changes->raise_unknown();
  auto full = refresh_tabs(*backend, pool, std::vector<std::string>{shown}, true);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->deltas.size(), 1u);
  EXPECT_TRUE(names("tab-1").contains("unrecorded"));

  // A changed path that cannot be read lists the folder in full too.
  temp.write("watched/later", "x");
  temp.write("watched/also", "x");
  changes->record((path / "later").string());
  faults->add({vfs_testing::Fault::Kind::fail, "try_stat", "", {base::ErrorKind::unreachable, "lost"}, {}});
  auto failed_stat = refresh_tabs(*backend, pool, std::vector<std::string>{shown}, true);
  ASSERT_TRUE(failed_stat);
  EXPECT_TRUE(names("tab-1").contains("also"));
}

// Tabs that share one listing still share one after a pass brings them up to date, from a change list or
// from a whole listing, and a tab of the same folder with a listing of its own gets the same rows; a tab the
// pass leaves alone (its own listing running) keeps the rows it had while the others change.
TEST_F(LocalRefreshTest, TabsSharingAListingShareItAfterAPass) {
  const fs::path path = folder("shared", 3);
  const std::string shown = local(path);
  install({shown, shown}, {shown});  // tab-1 and tab-2 left, tab-3 right
  {
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui->left_pane.tabs[1].files = backend->ui->left_pane.tabs[0].files;
  }
  changes->watch({path.string()});
  struct Case {
    std::string name;
    bool incremental;
    std::function<void()> change;
    std::string added;  // a name every refreshed tab shows afterwards
    std::string gone;   // a name none of them shows
  };
  const std::vector<Case> cases = {
      {"a change list", true, [&] {
         temp.write("shared/new", "x");
         fs::remove(path / "f0");
         changes->record((path / "new").string());
         changes->record((path / "f0").string());
       }, "new", "f0"},
      {"a whole listing", false, [&] {
         temp.write("shared/whole", "x");
         fs::remove(path / "f1");
       }, "whole", "f1"},
  };
  for (const Case& one : cases) {
    one.change();
    auto delta = refresh_tabs(*backend, pool, std::vector<std::string>{shown}, one.incremental);
    ASSERT_TRUE(delta) << one.name << ": " << delta.error().message;
    EXPECT_EQ(touched(*delta), (std::set<std::string>{"tab-1", "tab-2", "tab-3"})) << one.name;
    for (const std::string id : {"tab-1", "tab-2", "tab-3"}) {
      EXPECT_TRUE(names(id).contains(one.added)) << one.name << ": " << id;
      EXPECT_FALSE(names(id).contains(one.gone)) << one.name << ": " << id;
    }
    EXPECT_TRUE(tab("tab-1").files.shares_with(tab("tab-2").files)) << one.name;
  }

  // tab-2 lists its folder anew meanwhile, so the pass leaves it out: tab-1's change is its own.
  const std::set<std::string> before = names("tab-2");
  {
    std::lock_guard lock(backend->navigation_mutex);
    (void)backend->ui->left_pane.tabs[1].begin_listing();
  }
  temp.write("shared/later", "x");
  changes->record((path / "later").string());
  auto delta = refresh_tabs(*backend, pool, std::vector<std::string>{shown}, true);
  ASSERT_TRUE(delta) << delta.error().message;
  EXPECT_EQ(touched(*delta), (std::set<std::string>{"tab-1", "tab-3"}));
  EXPECT_TRUE(names("tab-1").contains("later"));
  EXPECT_EQ(names("tab-2"), before);
  EXPECT_FALSE(tab("tab-1").files.shares_with(tab("tab-2").files));
}

TEST_F(LocalRefreshTest, AtMostEightFoldersAreListedAtOnce) {
  std::vector<std::string> shown;
  for (int index = 0; index < 12; ++index) shown.push_back(local(folder("d" + std::to_string(index), 1)));
  install(shown);
  faults->add({vfs_testing::Fault::Kind::hang, "list_dir", "", {}, {}});
  auto pass = std::async(std::launch::async, [&] { return refresh_all_tabs(*backend, pool); });
  EXPECT_TRUE(faults->wait_for_hung(8, testing_support::kWaitLimit));
  // Every other thread asleep: a ninth listing that the pass would start has started and hangs by now.
  ASSERT_TRUE(testing_support::eventually_quiet());
  EXPECT_FALSE(faults->wait_for_hung(9, 0ms));
  faults->release();
  ASSERT_TRUE(pass.get());
}

TEST_F(LocalRefreshTest, TabChangedDuringAPassKeepsItsNewState) {
  const std::string first = local(folder("first", 2));
  const std::string second = local(folder("second", 2));
  install({first}, {first});
  temp.write("first/new", "x");
  faults->add({vfs_testing::Fault::Kind::hang, "list_dir", "", {}, {}});
  auto earlier = std::async(std::launch::async, [&] { return refresh_tabs(*backend, pool, std::nullopt, false); });
  ASSERT_TRUE(faults->wait_for_hung(1, testing_support::kWaitLimit));
  // The left tab navigates elsewhere; a second pass collects the right tab again.
  {
    std::lock_guard lock(backend->navigation_mutex);
    auto& moved = backend->ui->left_pane.tabs[0];
    moved.set_location(*backend->router, second, {});
    moved.revision = ++backend->ui->revision;
  }
  auto later = std::async(std::launch::async, [&] { return refresh_tabs(*backend, pool, std::vector<std::string>{first}, false); });
  ASSERT_TRUE(faults->wait_for_hung(2, testing_support::kWaitLimit));
  faults->release();
  auto earlier_delta = earlier.get();
  auto later_delta = later.get();
  ASSERT_TRUE(earlier_delta && later_delta);
  EXPECT_TRUE(touched(*earlier_delta).empty());
  EXPECT_EQ(touched(*later_delta), std::set<std::string>{"tab-2"});
  EXPECT_EQ(tab("tab-1").current_path, second);
  EXPECT_TRUE(names("tab-2").contains("new"));
}

// A reload (a pass that lists in full) is not lost to a pass from the watcher's change list that collects
// the tab while the reload's listing runs: that later pass, whose answer is the one the tab keeps, lists the
// folder in full too, so a change no watch reports (a file written through a hard link elsewhere) shows.
TEST_F(LocalRefreshTest, AReloadOvertakenByAChangeListPassStillListsInFull) {
  const fs::path path = folder("reloaded", 2);
  const std::string shown = local(path);
  install({shown});
  changes->watch({path.string()});
  faults->add({vfs_testing::Fault::Kind::hang, "list_dir", "", {}, {}});
  auto reload = std::async(std::launch::async, [&] { return refresh_all_tabs(*backend, pool); });
  ASSERT_TRUE(faults->wait_for_hung(1, testing_support::kWaitLimit));
  temp.write("reloaded/unreported", "x");
  temp.write("reloaded/reported", "x");
  changes->record((path / "reported").string());
  auto watched = std::async(std::launch::async, [&] { return refresh_tabs(*backend, pool, std::vector<std::string>{shown}, true); });
  // The later pass either lists too (and hangs beside the reload) or reads its change list and ends.
  ASSERT_TRUE(testing_support::eventually([&] {
    return faults->wait_for_hung(2, 0ms) || watched.wait_for(0ms) == std::future_status::ready;
  }));
  faults->release();
  ASSERT_TRUE(reload.get());
  ASSERT_TRUE(watched.get());
  EXPECT_TRUE(names("tab-1").contains("reported"));
  EXPECT_TRUE(names("tab-1").contains("unreported"));

  // Once a whole listing reached the tab, the change list serves again (after one pass that lists in full:
  // the dropped reload let the folder's change list go).
  ASSERT_TRUE(refresh_tabs(*backend, pool, std::vector<std::string>{shown}, true));
  temp.write("reloaded/later-unreported", "x");
  temp.write("reloaded/later", "x");
  changes->record((path / "later").string());
  ASSERT_TRUE(refresh_tabs(*backend, pool, std::vector<std::string>{shown}, true));
  EXPECT_TRUE(names("tab-1").contains("later"));
  EXPECT_FALSE(names("tab-1").contains("later-unreported"));
}

TEST(RefreshFallback, OnlyAMissingOrDeniedFolderMovesItsTab) {
  runtime::ElasticPool pool;
  struct Case {
    base::ErrorKind kind;
    bool moves;
  };
  for (const Case& row : {Case{base::ErrorKind::unreachable, false}, Case{base::ErrorKind::other, false},
                          Case{base::ErrorKind::not_found, true}, Case{base::ErrorKind::permission, true}}) {
    auto fs = std::make_shared<navigation_testing::GatedFs>();
    fs->memory->put_folder("/srv/share");
    fs->memory->put_file("/srv/share/a", "1");
    router::RouterParts parts;
    parts.local = fs;
    auto backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    state::UiState ui;
    ui.revision = 3;
    ui.left_pane.insert_tab(0, session::new_tab_state(*backend, "local:///srv/share", *fs->list_dir("/srv/share")), 3);
    {
      std::lock_guard lock(backend->navigation_mutex);
      backend->ui = std::move(ui);
    }
    fs->fail_listing("/srv/share", {row.kind, "no"});
    auto delta = refresh_tabs(*backend, pool, std::nullopt, false);
    ASSERT_TRUE(delta);
    const auto shown = *tab_snapshot(*backend, "tab-1");
    if (row.moves) {
      EXPECT_EQ(delta->revision, 4u);
      EXPECT_EQ(shown.current_path, "local:///srv");
      EXPECT_EQ(shown.back, std::vector<std::string>{"local:///srv/share"});
    } else {
      EXPECT_EQ(delta->revision, 3u);
      EXPECT_TRUE(delta->tabs.empty() && delta->deltas.empty());
      EXPECT_EQ(shown.current_path, "local:///srv/share");
      EXPECT_TRUE(shown.back.empty());
      EXPECT_EQ(shown.files.size(), 1u);
    }
  }
}

TEST(RefreshState, BeforeTheStateEveryRefreshFails) {
  runtime::ElasticPool pool;
  router::RouterParts parts;
  parts.local = std::make_shared<navigation_testing::GatedFs>();
  state::Backend backend(std::make_shared<router::Router>(std::move(parts)));
  EXPECT_EQ(refresh_tabs(backend, pool, std::nullopt, true).error().message, "state not initialized");
  EXPECT_EQ(refresh_all_tabs(backend, pool).error().message, "state not initialized");
  EXPECT_EQ(refresh_changed_folders(backend, pool, {"local:///x"}, false, false).error().message, "state not initialized");
}

}  // namespace
}  // namespace navigation
