/*
 * Checks how undo groups are captured for newly created items, and that a snapshot built from a
 * copy's own description agrees with one made by walking the copy. `copy_described` has a local
 * copy fill in a `WrittenTree`, and `capture_written` turns that into a snapshot that is compared
 * with `capture_entry`. The tests then alter or replace the copy, to show when the description
 * still counts and when the tree is walked again.
 */
#include "operations/undo.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

/// Trash everywhere except below "/server".
class TrashingFs final : public vfs_testing::MemoryBackedFs {
 public:
  vfs::Capabilities capabilities(const std::string& path) const override {
    vfs::Capabilities capabilities = memory->capabilities(path);
    // A path below "/server" reports no trash, and `capture_created` leaves such paths out.
    capabilities.trash = !path.starts_with("/server");
    return capabilities;
  }
};

TEST(CaptureCreatedTest, OneCreatedGroupPerCapturablePathInOrder) {
  auto location = std::make_shared<TrashingFs>();
  location->memory->put_file("/out/b.zip", "zip");
  location->memory->put_file("/out/d/inner.txt", "x");
  location->memory->put_file("/server/c.zip", "zip");
  runtime::ElasticPool pool;
  std::vector<UndoGroup> groups =
      capture_created(location, {"/out/d", "/server/c.zip", "/out/missing", "/out/b.zip"}, pool);
  // Of four paths, "/server/c.zip" has no trash and "/out/missing" does not exist, so two groups
  // remain, in the order the paths were given.
  ASSERT_EQ(groups.size(), 2u);
  std::vector<std::string> paths;
  for (const UndoGroup& group : groups) {
    ASSERT_EQ(group.size(), 1u);
    const auto* created = group.front().get<UndoEntry::Created>();
    ASSERT_NE(created, nullptr);
    paths.push_back(created->path);
    // The stored snapshot must equal a capture taken now, since nothing has touched the items in
    // between.
    auto fresh = operations_support::capture_entry(location, created->path, pool);
    ASSERT_THAT(fresh, testing_support::IsOk());
    EXPECT_EQ(created->snapshot, *fresh);
  }
  EXPECT_THAT(paths, testing::ElementsAre("/out/d", "/out/b.zip"));
  EXPECT_TRUE(capture_created(location, {}, pool).empty());
}

namespace fs = std::filesystem;

// Creates missing parent folders first, because opening an output file does not create them.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// A local copy of `from` to `to` that describes what it wrote.
vfs::WrittenTree copy_described(vfs::Vfs& local, const std::string& from, const std::string& to) {
  vfs::WrittenTree written;
  vfs::OperationControl control;
  // The copy fills `written` through this pointer; both are locals here, and the tree is returned
  // only after the copy has ended.
  control.written = &written;
  EXPECT_THAT(local.copy_entries(from, to, control, vfs::LossPolicy::refuse), testing_support::IsOk());
  return written;
}

// The snapshot taken from a copy's description is the one a walk of the copy takes; a change made to the
// copy afterwards stays a change to it. Where the copy cannot describe an entry (a link), or the item at
// the path is not the one copied, the snapshot is walked.
TEST(CaptureWrittenTest, ACopysDescriptionIsWhatAWalkSeesUntilTheCopyChanges) {
  struct Row {
    std::string what;
    std::function<void(const fs::path& source)> make;
    // Whether the copy can describe each entry it wrote. It also decides whether a later change
    // shows up in the snapshot.
    bool described;
  };
  const std::vector<Row> rows = {
      {"a tree",
       [](const fs::path& source) {
         put(source / "deep/er/x.txt", "xx");
         put(source / "deep/er/y.txt", "yy");
         put(source / ".hidden/a.txt", "a");
         put(source / "b-c.txt", "bc");
         fs::create_directories(source / "deep/empty");
         fs::permissions(source / "deep/er/y.txt", fs::perms::owner_all, fs::perm_options::replace);
         fs::permissions(source / "deep/er", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                         fs::perm_options::replace);
       },
       true},
      {"a tree holding a link",
       [](const fs::path& source) {
         put(source / "deep/er/x.txt", "xx");
         // The link's text is relative, so the copied link points to the copied "x.txt" and not
         // back into the source.
         fs::create_symlink("x.txt", source / "deep/er/link");
       },
       false},
  };
  runtime::ElasticPool pool;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing_support::TempDir temp;
    auto local = std::make_shared<localfs::LocalFs>(pool);
    row.make(temp.path() / "source");
    const std::string copy = temp.str() + "/copy";
    vfs::WrittenTree written = copy_described(*local, temp.str() + "/source", copy);
    EXPECT_EQ(written.complete, row.described);
    auto walked = operations_support::capture_entry(local, copy, pool);
    ASSERT_THAT(walked, testing_support::IsOk());
    auto taken = operations_support::capture_written(local, copy, written, pool);
    ASSERT_THAT(taken, testing_support::IsOk());
    EXPECT_EQ(*taken, *walked);

    // Only the modification time moves, five seconds back; content and size stay the same, so the
    // change has to be caught by the time alone.
    fs::last_write_time(temp.path() / "copy/deep/er/x.txt",
                        fs::last_write_time(temp.path() / "copy/deep/er/x.txt") - std::chrono::seconds(5));
    auto after = operations_support::capture_written(local, copy, written, pool);
    ASSERT_THAT(after, testing_support::IsOk());
    // A described copy still yields the snapshot from before the change, so the two are equal. The
    // tree with a link is walked again, sees the new time and differs.
    EXPECT_EQ(*after == *walked, row.described) << "the description holds the copy as it was written";
    // Verifying the earlier snapshot against the disk must fail in both rows, which is how undo
    // learns that the copy was changed.
    EXPECT_FALSE(operations_support::verify_unchanged(*taken, local, copy, pool)) << "the change is caught";

    // Another tree at the copy's path is walked, never paired with the copy's description.
    fs::rename(copy, temp.str() + "/aside");
    // `copy_symlinks` keeps the link a link in the substitute tree instead of copying the file it
    // points to.
    fs::copy(temp.str() + "/aside", copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto other = operations_support::capture_written(local, copy, written, pool);
    ASSERT_THAT(other, testing_support::IsOk());
    EXPECT_EQ(*other, *operations_support::capture_entry(local, copy, pool));
  }
}

TEST(CaptureWrittenTest, AFileCopyIsItsOwnEntryAndCreatedItemsKeepTheirOrder) {
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  temp.write("a.txt", "alpha");
  temp.write("d/inner.txt", "inner");
  std::vector<vfs::WrittenTree> written;
  written.push_back(copy_described(*local, temp.str() + "/a.txt", temp.str() + "/a copy.txt"));
  written.push_back(copy_described(*local, temp.str() + "/d", temp.str() + "/d copy"));
  EXPECT_TRUE(written[0].complete);
  // The entries describe what lies below the copied item, so a single file has none and is still
  // complete.
  EXPECT_TRUE(written[0].entries.empty());
  const std::vector<std::string> paths = {temp.str() + "/a copy.txt", temp.str() + "/missing", temp.str() + "/d copy"};
  // `written` runs parallel to `paths`, so the missing path needs a placeholder at index 1;
  // without it the folder's description would be paired with "missing".
  written.insert(written.begin() + 1, vfs::WrittenTree{});
  std::vector<UndoGroup> groups = capture_created(local, paths, written, pool);
  ASSERT_EQ(groups.size(), 2u);
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const auto* created = groups[index].front().get<UndoEntry::Created>();
    ASSERT_NE(created, nullptr);
    // The missing path at index 1 gives no group, so group 0 belongs to `paths[0]` and group 1 to
    // `paths[2]`.
    EXPECT_EQ(created->path, paths[index * 2]);
    EXPECT_EQ(created->snapshot, operations_support::capture_entry(local, created->path, pool).value());
  }
}

}  // namespace
}  // namespace operations
