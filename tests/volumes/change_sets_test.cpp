/*
 * Checks how changed paths are gathered for each watched folder and then used to refresh that
 * folder's listing. The first group of tests drives a WatchState through watch, record and take:
 * take hands out the children recorded since the previous take, or nullopt when the set is not
 * known to be complete. The second group hands such an answer to refresh_folder together with a
 * FakeFolder that counts listings and logs reads. That shows when single entries are read again
 * and when the whole folder is listed instead.
 */
#include "volumes/change_sets.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace volumes {
namespace {

using Paths = std::vector<std::string>;

// An unknown answer becomes the one entry "<unknown>", so a comparison with real paths fails with
// readable output instead of an exception. Sorting keeps the tests independent of the order in
// which take returns its paths.
Paths sorted(std::optional<Paths> paths) {
  Paths out = paths.value_or(Paths{"<unknown>"});
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WatchState, KnownChangesAreTakenOnce) {
  WatchState state;
  EXPECT_EQ(state.take("/w"), std::nullopt) << "never watched";
  // Naming "/w" twice must act like naming it once. From here on an empty list means "known,
  // nothing changed", unlike the nullopt above.
  state.watch({"/w", "/other", "/w"});
  EXPECT_EQ(state.take("/w"), Paths{});
  // Of these six records three remain for "/w": the second "/w/a" is a duplicate, "/elsewhere/x"
  // lies in no watched folder, and "/w/sub/deep" is not a direct child.
  for (const char* path : {"/w/a", "/w/b", "/w/c", "/w/a", "/elsewhere/x", "/w/sub/deep"}) state.record(path);
  EXPECT_EQ(sorted(state.take("/w")), (Paths{"/w/a", "/w/b", "/w/c"}));
  EXPECT_EQ(state.take("/w"), Paths{});
  EXPECT_EQ(state.take("/other"), Paths{});
}

TEST(WatchState, PastTheLimitChangesAreUnknown) {
  WatchState state;
  state.watch({"/w"});
  // Exactly kChangeSetLimit distinct paths still fit, so the answer stays known.
  for (std::size_t i = 0; i < kChangeSetLimit; ++i) state.record("/w/" + std::to_string(i));
  EXPECT_EQ(state.take("/w")->size(), kChangeSetLimit);
  // The `<=` records one distinct path more than the limit, which turns the whole set into an
  // unknown answer rather than a shortened list.
  for (std::size_t i = 0; i <= kChangeSetLimit; ++i) state.record("/w/" + std::to_string(i));
  EXPECT_EQ(state.take("/w"), std::nullopt);
  EXPECT_EQ(state.take("/w"), Paths{}) << "known and empty again after one unknown answer";
}

TEST(WatchState, LostNotificationsMakeEveryFolderUnknownOnce) {
  WatchState state;
  state.watch({"/a", "/b"});
  state.record("/a/x");
  // The unknown state covers both folders, even "/b", which had no change yet. It also swallows
  // "/a/x" recorded before it and "/b/y" recorded after it, and each folder's own take ends it for
  // that folder alone.
  state.raise_unknown();
  state.record("/b/y");
  EXPECT_EQ(state.take("/a"), std::nullopt);
  EXPECT_EQ(state.take("/b"), std::nullopt);
  EXPECT_EQ(state.take("/a"), Paths{});
  EXPECT_EQ(state.take("/b"), Paths{});
}

TEST(WatchState, TheFolderItselfChangingMakesItUnknown) {
  WatchState state;
  state.watch({"/w", "/w/sub"});
  state.record("/w/sub");  // a change in /w and a change to the watched /w/sub itself
  // The parent can still name the child that changed, so only the answer for "/w/sub" is lost.
  EXPECT_EQ(state.take("/w"), Paths{"/w/sub"});
  EXPECT_EQ(state.take("/w/sub"), std::nullopt);
}

TEST(WatchState, ClearAndRewatch) {
  WatchState state;
  state.watch({"/w", "/v"});
  // A cleared folder stays watched: its next answer is unknown once, then known and empty.
  // Clearing a folder that is not watched changes nothing.
  state.clear("/w");
  state.clear("/not-watched");
  EXPECT_EQ(state.take("/w"), std::nullopt);
  EXPECT_EQ(state.take("/w"), Paths{});

  state.record("/w/kept");
  state.record("/v/dropped");
  // The list given to watch replaces the earlier one, so "/v" drops out together with its recorded
  // change while "/w" keeps its own.
  state.watch({"/w"});
  EXPECT_EQ(state.take("/w"), Paths{"/w/kept"}) << "a folder that stays watched keeps its changes";
  EXPECT_EQ(state.take("/v"), std::nullopt);
  state.watch({"/w", "/v"});
  EXPECT_EQ(state.take("/v"), Paths{}) << "watched again, it starts known and empty";
}

TEST(WatchState, AFolderWithoutAWatchStaysUnknownUntilWatchedAgain) {
  WatchState state;
  // The second argument names folders from the first for which no watch exists. Unlike a cleared
  // folder, such a folder does not become known after one take.
  state.watch({"/w", "/gone"}, {"/gone"});
  state.record("/gone/x");
  EXPECT_EQ(state.take("/gone"), std::nullopt);
  EXPECT_EQ(state.take("/gone"), std::nullopt) << "nothing is recorded for it, so no answer can be known";
  EXPECT_EQ(state.take("/w"), Paths{});

  // Losing the watch later puts "/w" in the same lasting unknown state, and for a folder that was
  // never watched it has no effect.
  state.lose("/w");
  state.lose("/never-watched");
  EXPECT_EQ(state.take("/w"), std::nullopt);
  EXPECT_EQ(state.take("/w"), std::nullopt);
  EXPECT_EQ(state.take("/never-watched"), std::nullopt);

  state.watch({"/w", "/gone"});
  EXPECT_EQ(state.take("/w"), std::nullopt) << "what changed while it had no watch is not known";
  EXPECT_EQ(state.take("/w"), Paths{});
  // A change recorded after the new watch does not make the answer known, because the gap before
  // it is still uncovered. The first take reports that gap and the second starts from an empty
  // set.
  state.record("/gone/y");
  EXPECT_EQ(state.take("/gone"), std::nullopt);
  EXPECT_EQ(state.take("/gone"), Paths{});
}

TEST(WatchState, KeysAreExactBytes) {
  WatchState state;
  // Paths that differ only in case are different folders, so "/data/x" is not counted for "/Data".
  state.watch({"/Data"});
  state.record("/data/x");
  state.record("/Data/y");
  EXPECT_EQ(state.take("/data"), std::nullopt);
  EXPECT_EQ(state.take("/Data"), Paths{"/Data/y"});
}

TEST(WatchState, FoldersOnNetworkFileSystemsAreAlwaysUnknown) {
  // "nfs4" and "fuse.sshfs" count as network file systems, while "fuseblk" is a local disk served
  // through FUSE and keeps its recorded changes.
  std::vector<os::MountEntry> mounts = {{254, 0, "/", "/", "ext4", "/dev/vda"},
                                        {0, 50, "/", "/mnt/nas", "nfs4", "nas:/"},
                                        {0, 51, "/", "/mnt/ntfs", "fuseblk", "/dev/sdb1"},
                                        {0, 52, "/", "/mnt/ssh", "fuse.sshfs", "h:/"}};
  WatchState state(network_folder_test(mounts));
  state.watch({"/home/u", "/mnt/nas/photos", "/mnt/ntfs/docs", "/mnt/ssh"});
  for (const char* path : {"/home/u/a", "/mnt/nas/photos/a", "/mnt/ntfs/docs/a", "/mnt/ssh/a"}) state.record(path);
  EXPECT_EQ(state.take("/home/u"), Paths{"/home/u/a"});
  EXPECT_EQ(state.take("/mnt/ntfs/docs"), Paths{"/mnt/ntfs/docs/a"});
  EXPECT_EQ(state.take("/mnt/nas/photos"), std::nullopt);
  // Taking does not reset a network folder, so the second answer is unknown as well.
  EXPECT_EQ(state.take("/mnt/nas/photos"), std::nullopt);
  EXPECT_EQ(state.take("/mnt/ssh"), std::nullopt);
}

/// A folder's entries by path, read through the same two calls a location offers.
class FakeFolder {
 public:
  std::map<std::string, vfs::FileMeta> entries;
  std::set<std::string> unreadable;
  int listings = 0;
  Paths reads;

  // The returned function captures this object, so the FakeFolder must outlive the refresh_folder
  // call it is passed to.
  ListFolder list() {
    return [this](const std::string&) -> base::Result<std::vector<vfs::FileMeta>> {
      ++listings;
      std::vector<vfs::FileMeta> out;
      for (const auto& [path, meta] : entries) out.push_back(meta);
      return out;
    };
  }
  // Three outcomes are kept apart: a failure when the path is in `unreadable`, a successful empty
  // optional when there is no such entry, and the entry's data otherwise.
  ReadEntry read() {
    return [this](const std::string& path) -> base::Result<std::optional<vfs::FileMeta>> {
      reads.push_back(path);
      if (unreadable.contains(path)) return base::fail(base::ErrorKind::permission, "cannot read " + path);
      auto found = entries.find(path);
      if (found == entries.end()) return std::optional<vfs::FileMeta>();
      return std::optional<vfs::FileMeta>(found->second);
    };
  }
  // Paths are built under "/w/", so refreshes must ask for "/w". Putting a name again replaces the
  // entry, which is how a test changes a file.
  void put(const std::string& name, std::uint64_t size) {
    vfs::FileMeta meta;
    meta.name = name;
    meta.path = "/w/" + name;
    meta.size = size;
    entries[meta.path] = meta;
  }
};

std::map<std::string, std::uint64_t> sizes(const std::vector<vfs::FileMeta>& entries) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& e : entries) out[e.name] = e.size;
  return out;
}

TEST(RefreshFolder, OnlyTheChangedPathsAreReadAgain) {
  FakeFolder folder;
  folder.put("a", 1);
  folder.put("b", 2);
  folder.put("c", 3);

  folder.put("b", 20);             // changed
  folder.entries.erase("/w/c");    // deleted
  folder.put("d", 4);              // created
  // The changes come unsorted and with "/w/b" twice. The four paths lead to three reads in sorted
  // order, which is what the log below pins down.
  auto refresh = refresh_folder("/w", Paths{"/w/d", "/w/b", "/w/c", "/w/b"}, folder.list(), folder.read());
  ASSERT_THAT(refresh, testing_support::IsOk());
  EXPECT_FALSE(refresh->full);
  EXPECT_EQ(folder.listings, 0);
  EXPECT_EQ(folder.reads, (Paths{"/w/b", "/w/c", "/w/d"}));
  EXPECT_EQ(refresh->removed, Paths{"/w/c"});
  // Only entries that were read again are returned: "a" did not change and is absent, and "/w/c"
  // appears under `removed` because its read found nothing.
  EXPECT_EQ(sizes(refresh->entries), (std::map<std::string, std::uint64_t>{{"b", 20}, {"d", 4}}));
}

TEST(RefreshFolder, DoubtGivesTheFullListing) {
  struct Case {
    const char* what;
    std::optional<Paths> changes;
  };
  Paths too_many;
  // One path more than the limit, the smallest set that is refused.
  for (std::size_t i = 0; i <= kChangeSetLimit; ++i) too_many.push_back("/w/" + std::to_string(i));
  for (const Case& c : {Case{"unknown", std::nullopt}, Case{"over the limit", too_many},
                        Case{"not a child", Paths{"/w/a", "/w/sub/x"}}, Case{"unreadable entry", Paths{"/w/locked"}},
                        // The shown name of entries that are not valid UTF-8: it may stand for several rows.
                        Case{"name shown with U+FFFD", Paths{"/w/a", "/w/b\xEF\xBF\xBD"}}}) {
    FakeFolder folder;
    folder.put("a", 1);
    folder.put("locked", 5);
    folder.unreadable.insert("/w/locked");
    auto refresh = refresh_folder("/w", c.changes, folder.list(), folder.read());
    ASSERT_THAT(refresh, testing_support::IsOk()) << c.what;
    EXPECT_TRUE(refresh->full) << c.what;
    EXPECT_EQ(folder.listings, 1) << c.what;
    // "locked" is present because the listing does not consult `unreadable`; only reading it
    // singly fails.
    EXPECT_EQ(sizes(refresh->entries), (std::map<std::string, std::uint64_t>{{"a", 1}, {"locked", 5}}))
        << c.what;
  }
}

TEST(RefreshFolder, NoChangesReadNothingAndAListingFailurePassesThrough) {
  FakeFolder folder;
  // A known empty set differs from an unknown one: it costs neither a read nor a listing.
  auto nothing = refresh_folder("/w", Paths{}, folder.list(), folder.read());
  ASSERT_THAT(nothing, testing_support::IsOk());
  EXPECT_FALSE(nothing->full);
  EXPECT_TRUE(folder.reads.empty());
  EXPECT_EQ(folder.listings, 0);

  ListFolder failing = [](const std::string&) -> base::Result<std::vector<vfs::FileMeta>> {
    return base::fail(base::ErrorKind::not_found, "cannot read /w: No such file or directory (os error 2)");
  };
  EXPECT_THAT(refresh_folder("/w", std::nullopt, failing, folder.read()),
              testing_support::FailsWith(base::ErrorKind::not_found, "cannot read /w: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace volumes
