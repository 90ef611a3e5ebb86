/*
 * Checks the bounded walk on an in-memory tree: the order and counts of its entries, and the
 * status it ends with when it completes, meets unreadable folders, reaches the entry limit or is
 * cancelled. Tests build the tree in the memory file system, while the walk reads it through a
 * wrapper that can fail or hang a chosen listing. Walks within one test share one control, so a
 * cancel also holds for a walk started after it.
 */
#include "analysis/walk_limited.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/json_write.h"
#include "support/matchers.h"
#include "support/waiting.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"

namespace analysis {
namespace {

using namespace std::chrono_literals;
using vfs_testing::Fault;

class WalkLimitedTest : public ::testing::Test {
 protected:
  // The hang test finishes with a listing still held. Releasing it here lets that listing return
  // before the pool and the other members are destroyed.
  void TearDown() override { faults->release(); }

  WalkedTree walk(const std::string& root) { return walk_limited(pool, faults, root, control); }

  static std::vector<std::string> paths(const WalkedTree& tree) {
    std::vector<std::string> paths;
    for (const WalkedEntry& entry : tree.entries) paths.push_back(entry.file.path);
    return paths;
  }

  // Declared first and therefore destroyed last, after the file systems and the control.
  runtime::BlockingPool pool{2};
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<vfs_testing::FaultFs> faults = std::make_shared<vfs_testing::FaultFs>(memory);
  std::shared_ptr<vfs::OperationControl> control = std::make_shared<vfs::OperationControl>();
};

TEST_F(WalkLimitedTest, GathersTheTreeBreadthFirstWithItsParts) {
  memory->put_file("/r/a/b/deep.txt", "12345");
  memory->put_file("/r/a/one.txt", "1");
  memory->put_file("/r/top.txt", "123");
  memory->put_folder("/r/c");
  memory->put_folder("/elsewhere/inside");
  ASSERT_THAT(memory->create_symlink("/elsewhere", "/r/link"), testing_support::IsOk());

  WalkedTree tree = walk("/r");
  EXPECT_EQ(tree.status, "complete");
  // The four children of the root come first in name order, then the two of /r/a, then the one of
  // /r/a/b. The checks by position below rely on this order.
  EXPECT_EQ(paths(tree), (std::vector<std::string>{"/r/a", "/r/c", "/r/link", "/r/top.txt", "/r/a/b", "/r/a/one.txt",
                                                   "/r/a/b/deep.txt"}));
  // The parts are the names below the root, without the root itself: /r/a/b/deep.txt walked from
  // /r gives a, b, deep.txt.
  EXPECT_EQ(tree.entries.back().parts, (std::vector<std::string>{"a", "b", "deep.txt"}));
  EXPECT_EQ(tree.entries.front().parts, std::vector<std::string>{"a"});
  // The folders are a, c and a/b; neither the root nor anything under /elsewhere counts.
  EXPECT_EQ(tree.dirs, 3u);
  EXPECT_EQ(tree.files, 4u);  // the link to a folder is a file and is not entered
  // Index 2 is /r/link in the order checked above. Its size is read from the entry instead of
  // being assumed, and the 9 other bytes are 5 + 1 + 3 from the regular files.
  const std::uint64_t link_size = tree.entries[2].file.size;
  EXPECT_EQ(tree.bytes, 9u + link_size);
  EXPECT_TRUE(tree.errors.empty());

  // Fields left unset in the metadata are written as null, not left out.
  base::JsonWriter json;
  WalkedTree small;
  vfs::FileMeta x;
  x.name = "x";
  x.path = "/r/x";
  x.size = 1;
  small.entries.push_back({x, {"x"}});
  small.files = 1;
  small.bytes = 1;
  serialize_walked_tree(json, small);
  EXPECT_EQ(json.text(),
            R"({"entries":[{"file":{"name":"x","path":"/r/x","is_dir":false,"is_symlink":false,"hidden":false,)"
            R"("size":1,"modified":null,"mode":null,"child_count":null},"parts":["x"]}],"bytes":1,"files":1,)"
            R"("dirs":0,"status":"complete","errors":[]})");
}

TEST_F(WalkLimitedTest, AnEmptyOrMissingRoot) {
  memory->put_folder("/empty");
  WalkedTree empty = walk("/empty");
  EXPECT_EQ(empty.status, "complete");
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(empty.bytes + empty.files + empty.dirs, 0u);

  // A root that cannot be listed still gives a tree: an empty one, partial, with the reason among
  // its errors.
  WalkedTree missing = walk("/missing");
  EXPECT_EQ(missing.status, "partial");
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.errors, std::vector<std::string>{"cannot read /missing: it does not exist"});
}

TEST_F(WalkLimitedTest, KeepsTheFirstThirtyErrorsAndEveryReadableEntry) {
  for (int i = 0; i < 40; ++i) {
    // Starting at 10 gives every name two digits, so name order equals number order: d10 to d49.
    // The 30 errors kept out of 40 are then those of d10 to d39.
    const std::string folder = "/r/d" + std::to_string(10 + i);
    memory->put_file(folder + "/f.txt", "x");
    faults->add(Fault{Fault::Kind::fail, "list_dir", folder, {base::ErrorKind::permission, "denied " + folder}});
  }
  // Sorts after all the failing folders, so its file is found only if the walk goes on once the
  // error list is full.
  memory->put_file("/r/ok/f.txt", "x");
  WalkedTree tree = walk("/r");
  EXPECT_EQ(tree.status, "partial");
  ASSERT_EQ(tree.errors.size(), 30u);
  EXPECT_EQ(tree.errors.front(), "denied /r/d10");
  EXPECT_EQ(tree.errors.back(), "denied /r/d39");
  EXPECT_EQ(tree.entries.size(), 42u);  // 41 folders of the root and the one readable file
  EXPECT_EQ(tree.entries.back().file.path, "/r/ok/f.txt");
}

TEST_F(WalkLimitedTest, StopsAtExactlyTheEntryLimit) {
  // 1 folder and 99,999 files: exactly 100,000 entries below the root.
  for (int i = 0; i < 99'999; ++i) memory->put_file("/r/a/f" + std::to_string(i), "");
  WalkedTree whole = walk("/r");
  EXPECT_EQ(whole.status, "complete");
  EXPECT_EQ(whole.entries.size(), 100'000u);

  // Entry 100,001 is the first one too many: a tree that exactly fills the limit is complete, and
  // one more file changes the status but not the number kept.
  memory->put_file("/r/a/one-more", "");
  WalkedTree limited = walk("/r");
  EXPECT_EQ(limited.status, "entry_limit");
  EXPECT_EQ(limited.entries.size(), 100'000u);
}

TEST_F(WalkLimitedTest, ACancelEndsTheWalkWhileAListingHangs) {
  memory->put_file("/r/a.txt", "x");
  memory->put_folder("/r/slow/inside");
  faults->add(Fault{Fault::Kind::hang, "list_dir", "/r/slow"});
  auto walking = std::async(std::launch::async, [this] { return walk("/r"); });
  // Once /r/slow hangs, the root's listing has been gathered, so the entries expected below do not
  // depend on timing.
  ASSERT_TRUE(faults->wait_for_hung(1, testing_support::kWaitLimit));
  EXPECT_EQ(control->current_item(), "/r/slow");
  control->cancel();
  // The listing still hangs: the walk ends without it.
  ASSERT_EQ(walking.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  WalkedTree tree = walking.get();
  EXPECT_EQ(tree.status, "cancelled");
  // The folder /r/slow is known from its parent's listing; what is inside it is missing because
  // its own listing never returned.
  EXPECT_EQ(paths(tree), (std::vector<std::string>{"/r/a.txt", "/r/slow"}));
}

TEST_F(WalkLimitedTest, ACancelledOperationGathersNothingMore) {
  memory->put_file("/r/a.txt", "x");
  // Cancelled before the walk starts, so even the root's readable file stays out of the tree.
  control->cancel();
  WalkedTree tree = walk("/r");
  EXPECT_EQ(tree.status, "cancelled");
  EXPECT_TRUE(tree.entries.empty());
}

}  // namespace
}  // namespace analysis
