/*
 * Exercises tree walks over locations that live in memory, inject faults or list themselves.
 * Collecting a tree returns sorted entries or an error, while measuring one always returns totals
 * and marks them partial when something went wrong. Listings run on a blocking pool; where a test
 * has to cancel a walk, it runs the walk on a second thread, waits until a listing is stuck and
 * only then asks for the stop. The last tests drive walk_tree directly with their own step and
 * visitor.
 */
#include "vfs/walk.h"

#include <atomic>
#include <chrono>
#include <future>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/waiting.h"
#include "vfs/vfs.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"
#include "vfs_testing/self_listing_fs.h"

namespace vfs::walk {
namespace {

using base::ErrorKind;
using std::chrono::milliseconds;
using testing_support::FailsWith;
using testing_support::IsOk;
using vfs_testing::Fault;
using vfs_testing::FaultFs;
using vfs_testing::MemFs;

std::vector<std::string> paths_of(const std::vector<FileMeta>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

// The tree below /r has three files of 2, 3 and 1 bytes, three folders and one link; the expected
// totals are sums over these. The fault wrapper shares the same memory location, so both see one
// tree.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem->put_file("/r/b", "bb");
    mem->put_file("/r/a/x", "xxx");
    mem->put_file("/r/a/deeper/y", "y");
    mem->put_folder("/r/empty");
    ASSERT_THAT(mem->create_symlink("/r/a", "/r/link"), IsOk());
  }
  // Lets hung listings go before the members are destroyed, as a pool thread may still be inside
  // one after a cancelled walk.
  void TearDown() override { faults->release(); }

  runtime::BlockingPool pool{4};
  std::shared_ptr<MemFs> mem = std::make_shared<MemFs>();
  std::shared_ptr<FaultFs> faults = std::make_shared<FaultFs>(mem);
};

TEST_F(WalkTest, CollectionIsSortedAndNeverEntersLinks) {
  // Order is by full path, so /r/a/deeper/y comes before /r/a/x. The link is listed but nothing
  // below it is, and the start folder is not part of its own result.
  auto entries = collect_tree(pool, mem, "/r");
  ASSERT_THAT(entries, IsOk());
  EXPECT_EQ(paths_of(*entries), (std::vector<std::string>{"/r/a", "/r/a/deeper", "/r/a/deeper/y", "/r/a/x", "/r/b",
                                                          "/r/empty", "/r/link"}));
  EXPECT_TRUE(entries->back().is_symlink);
  EXPECT_THAT(collect_tree(pool, mem, "/r/empty"), testing_support::HasValue(std::vector<FileMeta>{}));
}

TEST_F(WalkTest, CollectionFailsWithTheFirstFailedListing) {
  // The fault has to name the operation the walk calls: list_dir_for_walk for a collection,
  // list_dir for the measurements below.
  faults->add(Fault{Fault::Kind::fail, "list_dir_for_walk", "/r/a/deeper",
                    base::Error{ErrorKind::permission, "cannot read /r/a/deeper: permission denied"}});
  EXPECT_THAT(collect_tree(pool, faults, "/r"),
              FailsWith(ErrorKind::permission, "cannot read /r/a/deeper: permission denied"));
}

TEST_F(WalkTest, MeasurementCountsFilesFoldersAndLinksAsFiles) {
  // The link counts as a file of its own size: the length of its target text.
  EXPECT_EQ(measure_tree(pool, mem, "/r"), (FolderSize{2 + 3 + 1 + 4, 4, 3, false}));
  EXPECT_EQ(measure_tree(pool, mem, "/r/empty"), (FolderSize{0, 0, 0, false}));
  // A start that is a file or a link is measured as one file. The link's 4 bytes are the length of
  // "/r/a".
  EXPECT_EQ(measure_tree(pool, mem, "/r/b"), (FolderSize{2, 1, 0, false}));
  EXPECT_EQ(measure_tree(pool, mem, "/r/link"), (FolderSize{4, 1, 0, false}));
  // A missing start is no error here, just an empty total marked as partial.
  EXPECT_EQ(measure_tree(pool, mem, "/missing"), (FolderSize{0, 0, 0, true}));
}

TEST_F(WalkTest, MeasurementIsPartialOnAnUnreadableFolder) {
  faults->add(Fault{Fault::Kind::fail, "list_dir", "/r/a", base::Error{ErrorKind::permission, "denied"}});
  // The unreadable folder itself still counts, so the folders are a and empty. Of the files, b (2
  // bytes) and the link (4 bytes) remain.
  EXPECT_EQ(measure_tree(pool, faults, "/r"), (FolderSize{2 + 4, 2, 2, true}));
}

TEST_F(WalkTest, MeasurementSaturates) {
  mem->put_file("/big/one", "1");
  mem->put_file("/big/two", "2");
  // With the 5 bytes of the other file the sum passes 2^64 and would wrap round to 3.
  mem->set_reported_size("/big/one", std::numeric_limits<std::uint64_t>::max() - 1);
  mem->set_reported_size("/big/two", 5);
  EXPECT_EQ(measure_tree(pool, mem, "/big").bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(WalkTest, CancelEndsAWalkWhoseListingHangs) {
  faults->add(Fault{Fault::Kind::hang, "list_dir", "/r/a"});
  std::stop_source cancel;
  auto measuring = std::async(std::launch::async, [&] { return measure_tree(pool, faults, "/r", cancel.get_token()); });
  // Without this wait the stop could come before the listing hangs, and the test would prove
  // nothing about a stuck walk.
  ASSERT_TRUE(faults->wait_for_hung(1, testing_support::kWaitLimit));
  cancel.request_stop();
  // The listing still hangs: only the cancel can end the walk.
  ASSERT_EQ(measuring.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  FolderSize size = measuring.get();
  EXPECT_TRUE(size.partial);
}

/// A folder that lists itself ends every walk with kind `limit`: at once where the location tells the
/// folder's identity, at the path bound where it tells none.
TEST(WalkBounds, AFolderThatListsItselfEndsTheWalks) {
  runtime::BlockingPool pool(2);
  struct Case {
    bool identities;
    std::size_t listings;  ///< the folders listed before the walk ends
    std::string reason;
  };
  // "/loop" and 1,022 levels of "/sub" are 4,093 bytes: the next level is past the bound.
  const std::size_t deepest = (kWalkPathBound - std::string("/loop").size()) / 4;
  // By whole division (4096 - 5) / 4 is 1022 levels, and /loop itself makes 1023 listings. With
  // identities the second listing is enough. The ellipsis is in the expected text because the long
  // path is shortened.
  for (const Case& c : {Case{true, 2, ": it is a folder this walk has entered before"},
                        Case{false, deepest + 1, "/\u2026: its path is longer than 4096 bytes"}}) {
    SCOPED_TRACE(c.identities ? "with identities" : "without identities");
    auto loop = std::make_shared<vfs_testing::SelfListingFs>(c.identities);
    auto collected = collect_tree(pool, loop, "/loop");
    ASSERT_THAT(collected, FailsWith(ErrorKind::limit));
    EXPECT_THAT(collected.error().message, ::testing::StartsWith("Stopped at /loop/sub"));
    EXPECT_THAT(collected.error().message, ::testing::HasSubstr(c.reason));
    // The path alone is about 4,000 bytes at the bound, so it must not go into the message whole.
    EXPECT_LT(collected.error().message.size(), 400u);
    EXPECT_EQ(loop->listings(), c.listings);
    // The measurement never fails: it ends as partial after as many listings as the collection.
    FolderSize size = measure_tree(pool, loop, "/loop");
    EXPECT_TRUE(size.partial);
    // The counter runs on over both walks, hence twice the number.
    EXPECT_EQ(loop->listings(), 2 * c.listings);
    // The start folder is listed but not counted in dirs, so dirs is one lower than the listings.
    EXPECT_EQ(size.dirs + 1, c.listings);
  }
}

TEST(WalkBounds, ACancelEndsTheCollectionOfAFolderThatListsItself) {
  runtime::BlockingPool pool(2);
  auto loop = std::make_shared<vfs_testing::SelfListingFs>(/*identities=*/false);
  // Holding a deep listing keeps the walk from reaching the path bound, which would end it with
  // kind limit before the cancel.
  loop->hold_below(5);
  std::stop_source cancel;
  auto collecting =
      std::async(std::launch::async, [&] { return collect_tree(pool, loop, "/loop", cancel.get_token()); });
  ASSERT_TRUE(testing_support::eventually([&] { return loop->held() == 1; }));
  cancel.request_stop();
  // The held listing still waits: only the cancel can end the walk.
  ASSERT_EQ(collecting.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_THAT(collecting.get(), FailsWith(ErrorKind::cancelled));
  // Frees the pool thread still waiting in the held listing before the pool is destroyed.
  loop->release();
}

TEST_F(WalkTest, TheDefaultWalkOfALocationMeasures) {
  runtime::BlockingPool pool(2);
  // Below /r/a are x with 3 bytes and deeper/y with 1, so 4 bytes, two files and one folder. The
  // empty stop token can never ask for a stop.
  EXPECT_EQ(mem->walk("/r/a", pool, {}), (FolderSize{4, 2, 1, false}));
}

TEST(WalkCore, KeepsAtMostTheLimitOfListingsRunning) {
  // Eight threads are more than the limit of 3, so it is the walk and not the pool that bounds the
  // running listings.
  runtime::BlockingPool pool(8);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  // A plain int next to two atomics: steps run at the same time on pool threads, but the count
  // relies on visits never overlapping.
  int visited = 0;
  // A listing holds until the limit's worth run or the walker waits for them: then every listing the walk
  // lets run at once has started.
  const pid_t walker = testing_support::this_thread_id();
  auto step = [&running, &most, walker](const std::string& folder) -> base::Result<std::string> {
    int now = ++running;
    int seen = most.load();
    // Raises the maximum to now. A failed exchange reloads seen, so the loop ends once another
    // thread has stored a value at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    EXPECT_TRUE(testing_support::eventually(
        [&] { return running.load() >= 3 || testing_support::sleeps_in_kernel(walker); }));
    --running;
    return folder;
  };
  auto visit = [&visited](base::Result<std::string> folder, FolderQueue& queue) -> base::Status {
    ++visited;
    // Strings of length 1, 2 and 3 each queue three longer ones and those of length 4 queue none,
    // which gives 1 + 3 + 9 + 27 visits.
    if (folder->size() < 4) {
      for (char c : std::string("abc")) queue.push_back(*folder + c);
    }
    return {};
  };
  EXPECT_THAT(walk_tree(pool, "/", step, visit, 3), IsOk());
  EXPECT_EQ(visited, 1 + 3 + 9 + 27);
  EXPECT_LE(most.load(), 3);
}

TEST(WalkCore, AVisitorFailureEndsTheWalk) {
  runtime::BlockingPool pool(2);
  auto step = [](const std::string& folder) -> base::Result<std::string> { return folder; };
  auto visit = [](base::Result<std::string>, FolderQueue& queue) -> base::Status {
    // Work is queued before the failure, so the walk has to stop although a folder is still
    // waiting.
    queue.push_back("/more");
    return base::fail(ErrorKind::limit, "too many entries");
  };
  // A limit of 0 still lets the first folder be listed, or the visitor could not have failed.
  EXPECT_THAT(walk_tree(pool, "/", step, visit, 0), FailsWith(ErrorKind::limit, "too many entries"));
}

}  // namespace
}  // namespace vfs::walk
