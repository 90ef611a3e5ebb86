// Entry snapshots and their verification, on real temporary folders and on the in-memory location with
// version tags: one table of changes, each either proven harmless or caught.

#include "operations_support/snapshot.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace operations_support {
namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::IsOk;

/// A tree the test can build and change behind a location, addressed by paths relative to its root.
class Place {
 public:
  virtual ~Place() = default;
  virtual std::string path(const std::string& relative) const = 0;
  virtual void write(const std::string& relative, const std::string& content) = 0;
  virtual void folder(const std::string& relative) = 0;
  virtual void link(const std::string& target_relative, const std::string& relative) = 0;
  virtual void chmod(const std::string& relative, std::uint32_t mode) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& relative) = 0;
  /// Moves the entry's modification time (a link's as its location reports it) back by a few seconds.
  virtual void age(const std::string& relative) = 0;
  /// Writes new content of the same size and puts back every piece of metadata the location reports.
  virtual void rewrite_keeping_metadata(const std::string& relative, const std::string& content) = 0;

  // Each derived constructor fills this in. The fixture hands it to capture and verification,
  // while the test changes the tree through the methods above, so both must work on the same
  // storage.
  std::shared_ptr<vfs::Vfs> location;
};

// Changes go straight to the disk through std::filesystem and not through the location, so the
// snapshot code has to notice them from what the location reports afterwards.
class LocalPlace final : public Place {
 public:
  explicit LocalPlace(runtime::WorkerPool& pool) { location = std::make_shared<localfs::LocalFs>(pool); }

  std::string path(const std::string& relative) const override { return (temp_.path() / relative).string(); }
  void write(const std::string& relative, const std::string& content) override { temp_.write(relative, content); }
  void folder(const std::string& relative) override { fs::create_directories(path(relative)); }
  // The target is turned into an absolute path, so the link resolves the same way whichever folder
  // it is placed in.
  void link(const std::string& target_relative, const std::string& relative) override {
    fs::create_directory_symlink(path(target_relative), path(relative));
  }
  void chmod(const std::string& relative, std::uint32_t mode) override {
    // Replaces the whole mode instead of adding bits, so a step from 0644 to 0600 really takes the
    // read bits away.
    fs::permissions(path(relative), static_cast<fs::perms>(mode), fs::perm_options::replace);
  }
  void rename(const std::string& from, const std::string& to) override { fs::rename(path(from), path(to)); }
  void remove(const std::string& relative) override { fs::remove_all(path(relative)); }
  void age(const std::string& relative) override {
    // The local location reports a link's target time, and last_write_time follows links: both see the same.
    fs::last_write_time(path(relative), fs::last_write_time(path(relative)) - std::chrono::seconds(5));
  }
  void rewrite_keeping_metadata(const std::string& relative, const std::string& content) override {
    // The time has to be read before the write, because writing moves it. Truncating the existing
    // file keeps its permissions, so with content of equal length only the bytes differ
    // afterwards.
    auto time = fs::last_write_time(path(relative));
    std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << content;
    fs::last_write_time(path(relative), time);
  }

 private:
  testing_support::TempDir temp_;
};

/// The in-memory location with version tags, whose reported modification times the test may move.
class TimedMemFs final : public vfs_testing::MemoryBackedFs {
 public:
  TimedMemFs() : MemoryBackedFs(vfs_testing::MemFsOptions{.version_tags = true}) {}

  void set_time(const std::string& path, std::int64_t millis) {
    // The mutex guards the override map between the test, which writes it, and stat or listing
    // calls, which read it.
    std::lock_guard lock(mutex_);
    times_[path] = millis;
  }
  // Overrides are keyed by path alone, so without this an entry made later at the same path would
  // be reported with the time of its predecessor.
  void forget_time(const std::string& path) {
    std::lock_guard lock(mutex_);
    times_.erase(path);
  }
  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    auto meta = memory->stat(path);
    if (meta) apply(*meta);
    return meta;
  }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override {
    return timed(memory->list_dir(path));
  }
  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& path) override {
    return timed(memory->list_dir_for_walk(path));
  }

 private:
  // Takes the listing by value, patches the entries in place and hands it back. A failed listing
  // passes through with its error untouched.
  base::Result<std::vector<vfs::FileMeta>> timed(base::Result<std::vector<vfs::FileMeta>> entries) {
    if (entries) {
      for (vfs::FileMeta& entry : *entries) apply(entry);
    }
    return entries;
  }

  void apply(vfs::FileMeta& meta) {
    // Locks once for each entry. The mutex is not recursive, so callers must not hold it when they
    // get here.
    std::lock_guard lock(mutex_);
    if (auto found = times_.find(meta.path); found != times_.end()) meta.modified = found->second;
  }

  std::mutex mutex_;
  std::map<std::string, std::int64_t> times_;
};

// Builds the tree directly in the memory behind the location, and moves times through the override
// map because that is where stat and the listings look last.
class MemPlace final : public Place {
 public:
  // The default initializer of fs_ has already run when the constructor body starts, so the
  // location and fs_ share one object.
  MemPlace() { location = fs_; }

  std::string path(const std::string& relative) const override { return "/" + relative; }
  void write(const std::string& relative, const std::string& content) override {
    fs_->memory->put_file(path(relative), content);
  }
  void folder(const std::string& relative) override { fs_->memory->put_folder(path(relative)); }
  void link(const std::string& target_relative, const std::string& relative) override {
    // A fatal assertion returns only from this helper, which must therefore return void. The
    // calling test records the failure but carries on with its next statement.
    ASSERT_THAT(fs_->memory->create_symlink(path(target_relative), path(relative)), IsOk());
  }
  void chmod(const std::string& relative, std::uint32_t mode) override {
    ASSERT_THAT(fs_->memory->set_permissions(path(relative), mode), IsOk());
  }
  void rename(const std::string& from, const std::string& to) override {
    ASSERT_THAT(fs_->memory->rename(path(from), path(to)), IsOk());
  }
  void remove(const std::string& relative) override {
    // The override is dropped for this exact path only; overrides of entries below a removed
    // folder would stay in the map.
    fs_->forget_time(path(relative));
    ASSERT_THAT(fs_->memory->delete_entry(path(relative), vfs::FolderDelete::with_contents), IsOk());
  }
  void age(const std::string& relative) override {
    auto meta = fs_->stat(path(relative));
    ASSERT_THAT(meta, IsOk());
    // The time comes from stat with earlier overrides applied, so ageing twice adds up: 20000
    // becomes 15000 and then 10000 milliseconds.
    fs_->set_time(path(relative), *meta->modified - 5000);
  }
  void rewrite_keeping_metadata(const std::string& relative, const std::string& content) override {
    // The metadata is taken first and put back after the write. Were the version tag or the time
    // left as the write set it, the row expecting an unchanged entry could fail for that reason
    // alone.
    auto before = fs_->stat(path(relative));
    ASSERT_THAT(before, IsOk());
    fs_->memory->put_file(path(relative), content);
    fs_->memory->set_version_tag(path(relative), before->version_tag);
    fs_->set_time(path(relative), *before->modified);
  }

 private:
  std::shared_ptr<TimedMemFs> fs_ = std::make_shared<TimedMemFs>();
};

enum class PlaceKind { local, memory };

// Every TEST_P below runs once for each kind of place, so a rule has to hold both on the disk and
// with version tags.
class SnapshotTest : public ::testing::TestWithParam<PlaceKind> {
 protected:
  std::unique_ptr<Place> make_place() {
    if (GetParam() == PlaceKind::local) return std::make_unique<LocalPlace>(pool);
    return std::make_unique<MemPlace>();
  }

  base::Result<EntrySnapshot> capture(const std::string& relative) {
    return capture_entry(place->location, place->path(relative), pool);
  }
  // The path is given separately from the snapshot, which lets a test verify an entry at a place
  // other than the one where it was captured.
  base::Status verify(const EntrySnapshot& snapshot, const std::string& relative) {
    return verify_unchanged(snapshot, place->location, place->path(relative), pool);
  }

  // Must stay declared before the place: members are built in order, and a local place passes this
  // pool to its location. Destruction runs in reverse, so the pool also outlives the place.
  runtime::ElasticPool pool;
  std::unique_ptr<Place> place = make_place();
};

// One row of the table: build a tree, capture one path, apply one change, then verify that same
// path.
struct ChangeCase {
  const char* name;
  std::function<void(Place&)> set_up;
  const char* captured;  ///< captured and verified at this path
  std::function<void(Place&)> change;
  // True when verification must fail after the change, false when it must still succeed.
  bool changed;
};

// The shared tree has a file at the top, a file one level down and an empty folder two levels
// down, so rows can change something at different depths.
void a_folder_tree(Place& place) {
  place.write("d/a.txt", "alpha");
  place.write("d/sub/b.txt", "beta");
  place.folder("d/sub/empty");
  // Sets a known starting mode, so that the later change to 0600 is a real difference whatever the
  // process umask gave the new file.
  place.chmod("d/a.txt", 0644);
}

const ChangeCase kChangeCases[] = {
    {"SameSizeRewriteKeepingTimeAndModeIsUnchanged", [](Place& p) { p.write("f.txt", "one"); }, "f.txt",
     [](Place& p) { p.rewrite_keeping_metadata("f.txt", "two"); }, false},
    {"ChmodOfAFileIsChanged",
     [](Place& p) {
       p.write("f.txt", "one");
       p.chmod("f.txt", 0644);
     },
     "f.txt", [](Place& p) { p.chmod("f.txt", 0600); }, true},
    {"NewerTimeOfAFileIsChanged", [](Place& p) { p.write("f.txt", "one"); }, "f.txt",
     [](Place& p) { p.age("f.txt"); }, true},
    {"FolderOwnTimeIsIgnored", a_folder_tree, "d", [](Place& p) { p.age("d"); }, false},
    {"SubFolderTimeInsideTheTreeIsIgnored", a_folder_tree, "d", [](Place& p) { p.age("d/sub"); }, false},
    {"FileTimeInsideTheTreeIsChanged", a_folder_tree, "d", [](Place& p) { p.age("d/sub/b.txt"); }, true},
    {"ChmodInsideTheTreeIsChanged", a_folder_tree, "d", [](Place& p) { p.chmod("d/a.txt", 0600); }, true},
    {"EmptySubFolderAddedDeepIsChanged", a_folder_tree, "d", [](Place& p) { p.folder("d/sub/empty/new"); }, true},
    {"EntryRemovedInsideIsChanged", a_folder_tree, "d", [](Place& p) { p.remove("d/sub/b.txt"); }, true},
    {"EmptyFolderGettingAChildIsChanged", [](Place& p) { p.folder("e"); }, "e",
     [](Place& p) { p.write("e/x", ""); }, true},
    {"CaseOnlyRenameOfAChildIsChanged", [](Place& p) { p.write("d/Doc.txt", "text"); }, "d",
     [](Place& p) { p.rename("d/Doc.txt", "d/doc.txt"); }, true},
    {"FileBecomingAFolderIsChanged", [](Place& p) { p.write("k", ""); }, "k",
     [](Place& p) {
       // The file was empty and the folder is empty too, so the kind of entry is the difference
       // the row is about. Removal comes first because the path has to be free.
       p.remove("k");
       p.folder("k");
     },
     true},
    {"FolderBecomingAFileIsChanged", [](Place& p) { p.folder("k"); }, "k",
     [](Place& p) {
       p.remove("k");
       p.write("k", "");
     },
     true},
    {"FileBecomingALinkIsChanged",
     [](Place& p) {
       // The target exists before the capture and lies outside the captured path, so the later
       // change touches only the entry under test.
       p.folder("target");
       p.write("k", "");
     },
     "k",
     [](Place& p) {
       p.remove("k");
       p.link("target", "k");
     },
     true},
    {"LinkToAFolderComparedWithItsTime",
     [](Place& p) {
       // The time of a folder itself is ignored in the rows above, but a link to a folder is
       // compared with its time, so ageing it has to be caught.
       p.write("target/inside.txt", "x");
       p.link("target", "l");
     },
     "l", [](Place& p) { p.age("l"); }, true},
};

TEST_P(SnapshotTest, ChangesAreCaughtAndHarmlessOnesPass) {
  for (const ChangeCase& row : kChangeCases) {
    SCOPED_TRACE(row.name);
    // Each row on a fresh tree, so a failed row leaves nothing behind for the next.
    place = make_place();
    row.set_up(*place);
    auto snapshot = capture(row.captured);
    // A fatal failure here ends the whole test, so the remaining rows do not run; the expectations
    // below let the loop go on.
    ASSERT_THAT(snapshot, IsOk());
    // Without this check, a verification that rejects everything would satisfy each row that
    // expects a change.
    EXPECT_THAT(verify(*snapshot, row.captured), IsOk()) << "a fresh snapshot must match";
    row.change(*place);
    if (row.changed) {
      // The error names the full path that was verified, not the inner entry that differs: a
      // change to d/sub/b.txt is reported for d.
      EXPECT_THAT(verify(*snapshot, row.captured),
                  FailsWith(base::ErrorKind::other, change_message(place->path(row.captured))));
    } else {
      EXPECT_THAT(verify(*snapshot, row.captured), IsOk());
    }
  }
}

TEST_P(SnapshotTest, FolderTreeIsSortedByBytesWithoutNamesAndLinksAreNotEntered) {
  // The names are picked for their byte order: B (0x42) sorts before a (0x61), and the dot (0x2E)
  // before the slash (0x2F). So t/a.txt comes between t/a and t/a/x, which neither a walk folder
  // by folder nor a case-blind sort would give.
  place->write("t/B", "");
  place->write("t/a/x", "");
  place->write("t/a.txt", "");
  // Had the walk entered the link, this file would show up as an extra entry below t/l.
  place->write("elsewhere/deep.txt", "");
  place->link("elsewhere", "t/l");
  auto snapshot = capture("t");
  ASSERT_THAT(snapshot, IsOk());
  ASSERT_TRUE(snapshot->tree.has_value());
  std::vector<std::string> paths;
  for (const vfs::FileMeta& entry : *snapshot->tree) {
    paths.push_back(entry.path);
    EXPECT_TRUE(entry.name.empty());
  }
  EXPECT_THAT(paths, testing::ElementsAre(place->path("t/B"), place->path("t/a"), place->path("t/a.txt"),
                                          place->path("t/a/x"), place->path("t/l")));

  // Captured directly, a link to a folder is still treated as a link: it has metadata but no tree,
  // just like a plain file.
  auto link = capture("t/l");
  ASSERT_THAT(link, IsOk());
  EXPECT_TRUE(link->meta.is_symlink);
  EXPECT_FALSE(link->tree.has_value());
  auto file = capture("t/B");
  ASSERT_THAT(file, IsOk());
  EXPECT_FALSE(file->tree.has_value());

  // An empty folder has a tree with no entries, whereas a file or link has no tree at all. The
  // difference must survive, or a folder could not be told from a file by its tree.
  place->folder("empty");
  auto empty = capture("empty");
  ASSERT_THAT(empty, IsOk());
  ASSERT_TRUE(empty->tree.has_value());
  EXPECT_TRUE(empty->tree->empty());
}

TEST_P(SnapshotTest, RenamedInPlaceMatchesAtItsNewPathAndTheOldPathReportsTheLocationsMessage) {
  place->write("old.txt", "content");
  auto snapshot = capture("old.txt");
  ASSERT_THAT(snapshot, IsOk());
  // The new name begins with a dot, so the rename alters the hidden flag as well as the name and
  // path.
  place->rename("old.txt", ".new.txt");
  EXPECT_THAT(verify(*snapshot, ".new.txt"), IsOk()) << "name and hidden flag are not compared";
  auto gone = verify(*snapshot, "old.txt");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, base::ErrorKind::not_found);
  // For a missing entry the location's own error comes through, both kind and text, instead of the
  // general change message.
  EXPECT_EQ(gone.error().message, place->location->stat(place->path("old.txt")).error().message);
  EXPECT_THAT(capture("old.txt"), FailsWith(base::ErrorKind::not_found));
}

INSTANTIATE_TEST_SUITE_P(Locations, SnapshotTest, testing::Values(PlaceKind::local, PlaceKind::memory),
                         [](const testing::TestParamInfo<PlaceKind>& info) {
                           // The returned text becomes part of the test name, which googletest
                           // requires to be unique within the suite and free of spaces.
                           return info.param == PlaceKind::local ? "LocalDisk" : "MemoryWithVersionTags";
                         });

// Calls the comparison on hand-built metadata, with no location involved. Size and time are equal
// throughout, so the version tag alone decides each result.
TEST(EntryRuleTest, VersionTagsBindOnlyWhenCaptured) {
  vfs::FileMeta untagged;
  untagged.size = 3;
  untagged.modified = 10;
  vfs::FileMeta tagged = untagged;
  tagged.version_tag = "v1";
  vfs::FileMeta retagged = untagged;
  retagged.version_tag = "v2";
  // The captured entry is the first argument and the current one the second. The order matters, as
  // the next line swaps the same two values and gets the opposite answer.
  EXPECT_TRUE(entries_match(untagged, tagged, CompareMode::entry)) << "a tag that appeared later is ignored";
  EXPECT_FALSE(entries_match(tagged, untagged, CompareMode::entry)) << "a captured tag must still be there";
  EXPECT_FALSE(entries_match(tagged, retagged, CompareMode::entry));
  EXPECT_TRUE(entries_match(tagged, tagged, CompareMode::entry));
}

TEST(EntryRuleTest, FolderModeIgnoresTheTimeOfRealFoldersOnly) {
  vfs::FileMeta folder;
  folder.is_dir = true;
  folder.modified = 10;
  vfs::FileMeta touched = folder;
  touched.modified = 20;
  EXPECT_FALSE(entries_match(folder, touched, CompareMode::entry));
  EXPECT_TRUE(entries_match(folder, touched, CompareMode::folder));
  // Both flags are set, which stands for a link to a folder. Folder mode then still compares 10
  // with 20 and finds a difference.
  vfs::FileMeta link = folder;
  link.is_symlink = true;
  vfs::FileMeta touched_link = touched;
  touched_link.is_symlink = true;
  EXPECT_FALSE(entries_match(link, touched_link, CompareMode::folder));
  // Only one side has a count, and a missing count does not equal 2. The times are the same here,
  // so the mismatch comes from the count even in folder mode.
  vfs::FileMeta counted = folder;
  counted.child_count = 2;
  EXPECT_FALSE(entries_match(folder, counted, CompareMode::folder)) << "child counts compare as optionals";
}

}  // namespace
}  // namespace operations_support
