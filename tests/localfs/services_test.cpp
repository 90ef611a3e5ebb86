// The local location with its shared services: change sets filled by the real folder watcher, volumes and
// their names, places, and the parts handed to the router.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "localfs/local_parts.h"
#include "support/place_printer.h"
#include "support/temp_dir.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using ::testing::Optional;
using ::testing::UnorderedElementsAre;
using Paths = std::vector<std::string>;

/// Counts the watcher's debounced batches so a test can wait for the next one.
class Batches {
 public:
  // The returned callback keeps a pointer to this object, so a Batches must outlive the watcher it
  // is given to. In the test below it is declared before the watcher and is therefore destroyed
  // after it. The paths of a batch are ignored, since only its arrival counts.
  watcher::ChangeCallback callback() {
    return [this](std::vector<std::string>) {
      std::lock_guard lock(mutex_);
      ++count_;
      arrived_.notify_all();
    };
  }
  // The count runs from construction, not from this call, so a batch that arrived before the wait
  // still satisfies it and no wake-up can be missed. Returns false when fewer than `count` batches
  // have come after ten seconds.
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int count_ = 0;
};

// The watcher and the location are given the same WatchState: what the one records, take_changes
// hands out. An empty optional means nothing is known about the folder, while an empty list means
// it is watched and has not changed.
TEST(WatchedFolders, ChangedItemsComeFromTheWatcherThroughTheLocation) {
  testing_support::TempDir dir;
  const std::string folder = dir.str();
  auto changes = std::make_shared<volumes::WatchState>();
  Batches batches;
  auto started = watcher::FolderWatcher::start(watcher::kDebounceTime, changes, batches.callback());
  ASSERT_TRUE(started) << started.error().message;
  LocalServices services;
  services.changes = changes;
  services.watcher = (*started)->link();
  LocalFs local(runtime::blocking_pool(), services);

  EXPECT_EQ(local.take_changes(folder), std::nullopt) << "not watched yet";
  local.watch_folders({folder});
  // The folder already counts as watched when watch_folders returns, so the files written next
  // fall inside the watch.
  EXPECT_THAT(local.take_changes(folder), Optional(Paths{}));

  // Each stream is a temporary, so its file is written and closed before the next one is created.
  for (const char* name : {"a", "b", "c"}) std::ofstream(folder + "/" + name) << name;
  ASSERT_TRUE(batches.wait_for(1));
  EXPECT_THAT(local.take_changes(folder), Optional(UnorderedElementsAre(folder + "/a", folder + "/b", folder + "/c")));
  // Taking the changes also empties the set, so the same three paths are not reported twice.
  EXPECT_THAT(local.take_changes(folder), Optional(Paths{}));

  local.clear_changes(folder);
  // Clearing makes the folder unknown for one take only. It is still watched, so the take after
  // that starts again from an empty list.
  EXPECT_EQ(local.take_changes(folder), std::nullopt);
  EXPECT_THAT(local.take_changes(folder), Optional(Paths{}));

  // Once the watcher stops, nothing is recorded any more, so no folder may claim to be unchanged.
  started->reset();
  EXPECT_EQ(local.take_changes(folder), std::nullopt);
  // Asking for the folder again does not make it known, because the link now leads to a watcher
  // that is gone.
  local.watch_folders({folder});
  EXPECT_EQ(local.take_changes(folder), std::nullopt);
}

TEST(WatchedFolders, WithoutAWatcherEveryFolderIsUnknown) {
  testing_support::TempDir dir;
  auto changes = std::make_shared<volumes::WatchState>();
  LocalServices services;
  services.changes = changes;
  LocalFs local(runtime::blocking_pool(), services);
  local.watch_folders({dir.str()});
  EXPECT_EQ(local.take_changes(dir.str()), std::nullopt);

  // A location built without any services must still accept these calls and answer with nothing.
  LocalFs bare(runtime::blocking_pool());
  bare.watch_folders({dir.str()});
  EXPECT_EQ(bare.take_changes(dir.str()), std::nullopt);
  bare.clear_changes(dir.str());
  EXPECT_TRUE(bare.volumes().empty());
  EXPECT_EQ(bare.space_usage("/"), std::nullopt);
}

TEST(LocalVolumes, NamesOfTheLastListingShowAtMountPoints) {
  // Declared first, so it is destroyed after the service and the location built on it.
  runtime::ElasticPool pool;
  volumes::VolumeFacts facts;
  facts.read_mounts = [] {
    // The second entry ties the fakes below together: minor number 17 makes it removable, and its
    // device /dev/sdb1 is the key of its label.
    return std::vector<os::MountEntry>{{254, 0, "/", "/", "ext4", "/dev/vda"},
                                       {8, 17, "/", "/media/stick", "vfat", "/dev/sdb1"}};
  };
  facts.disk_space = [](const std::string& path) {
    return path == "/" ? os::DiskSpace{1000, 400} : os::DiskSpace{64, 32};
  };
  facts.is_removable_disk = [](std::uint32_t, std::uint32_t minor) { return minor == 17; };
  facts.labels = [] { return std::map<std::string, std::string>{{"/dev/sdb1", "STICK"}}; };
  auto names = std::make_shared<vfs::VolumeNameCache>();
  LocalServices services;
  services.volumes = std::make_shared<volumes::VolumeService>(pool, facts, names);
  LocalFs local(runtime::blocking_pool(), services);

  EXPECT_EQ(local.display_name("/media/stick"), "stick") << "no listing yet";
  std::vector<vfs::Volume> rows = local.volumes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "STICK");
  EXPECT_EQ(rows[1].kind, "removable");
  EXPECT_EQ(names->lookup("/media/stick"), "STICK");
  EXPECT_EQ(local.display_name("/media/stick"), "STICK");
  // Only the mount point itself takes the volume's label; a folder below it keeps its own name.
  EXPECT_EQ(local.display_name("/media/stick/photos"), "photos");
  EXPECT_EQ(local.breadcrumbs("/media/stick/photos")[2].name, "STICK");
  EXPECT_EQ(local.space_usage("/media/stick/photos"), (vfs::SpaceUsage{64, 32}));
  // The fake gives 64 and 32 for any path but "/", so 1000 and 400 show that the space was asked
  // for the mount point "/" and not for "/home" itself.
  EXPECT_EQ(local.space_usage("/home"), (vfs::SpaceUsage{1000, 400}));
  EXPECT_EQ(local.space_usage("relative"), std::nullopt);
  pool.shutdown();
}

TEST(LocalPlaces, HomeAndTheUserFoldersOfTheSource) {
  testing_support::TempDir home;
  fs::create_directories(home.path() / "Desktop");
  fs::create_directories(home.path() / "Docs");
  // $HOME must resolve to the home given in PlacesSource, not to that of the user running the
  // test. The place is then named after its folder, "Docs".
  home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  LocalServices services;
  services.places = volumes::PlacesSource{home.str(), home.str() + "/.config"};
  LocalFs local(runtime::blocking_pool(), services);
  // Without a desktop entry in user-dirs.dirs the desktop is the home's Desktop folder.
  EXPECT_EQ(local.places(), (std::vector<vfs::Place>{{"home", "Home", home.str()},
                                                     {"desktop", "Desktop", home.str() + "/Desktop"},
                                                     {"documents", "Docs", home.str() + "/Docs"}}));
}

// The parts of this computer, as the program's setup builds them.
TEST(LocalParts, AnswerFromThisComputer) {
  runtime::ElasticPool pool;
  LocalParts parts = make_local_parts({runtime::blocking_pool(), pool, nullptr, nullptr});
  ASSERT_NE(parts.local, nullptr);
  ASSERT_NE(parts.volume_names, nullptr);
  ASSERT_TRUE(parts.enumerate_network);
  // Named before any listing of the volumes, as the listing names it.
  const std::optional<std::string> learnt = parts.volume_names->lookup("/");

  std::vector<vfs::Volume> rows = parts.local->volumes();
  auto root = std::find_if(rows.begin(), rows.end(), [](const vfs::Volume& row) { return row.path == "/"; });
  ASSERT_NE(root, rows.end());
  EXPECT_EQ(root->kind, "system");
  EXPECT_GT(root->total, 0u);
  EXPECT_EQ(parts.volume_names->lookup("/"), root->name);
  // The name learnt before the listing must equal the listed one, so the label of "/" does not
  // change once the volumes are read.
  EXPECT_EQ(learnt, root->name);
  std::optional<vfs::SpaceUsage> usage = parts.local->space_usage("/");
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->total, root->total);

  std::vector<vfs::Place> places = parts.local->places();
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places[0].kind, "home");
  // The list depends on the machine and may be empty, in which case nothing is checked here.
  for (const vfs::Place& place : parts.enumerate_network()) EXPECT_EQ(place.kind, "network");
  pool.shutdown();
}

}  // namespace
}  // namespace localfs
