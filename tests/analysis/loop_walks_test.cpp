// The analysis walks over a location whose folder lists itself: each ends with "limit" and the reason, or
// with "cancelled" when the operation is cancelled while a listing hangs.

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/usage.h"
#include "analysis/walk_limited.h"
#include "support/waiting.h"
#include "vfs_testing/self_listing_fs.h"

namespace analysis {
namespace {

using ::testing::StartsWith;
using vfs_testing::SelfListingFs;

// Each pass builds a new loop, so nothing carries over between the run with identities and the one
// without. Both have to end at the limit: knowing a folder's identity must not change the answer.
TEST(LoopWalksTest, TheBoundedWalkAndTheUsageEndWithLimit) {
  runtime::ElasticPool pool;
  for (const bool identities : {true, false}) {
    SCOPED_TRACE(identities ? "with identities" : "without identities");
    auto loop = std::make_shared<SelfListingFs>(identities);
    auto control = std::make_shared<vfs::OperationControl>();

    WalkedTree tree = walk_limited(pool, loop, SelfListingFs::kLoop, control);
    EXPECT_EQ(tree.status, kWalkLimitReached);
    ASSERT_FALSE(tree.errors.empty());
    EXPECT_THAT(tree.errors.back(), StartsWith("Stopped at /loop/sub"));
    // The loop yields folders only, so the folder count and the entry count have to agree.
    EXPECT_EQ(tree.dirs, tree.entries.size());
    // The last entry kept is the deepest one, and its path still fits within the bound.
    EXPECT_LE(tree.entries.back().file.path.size(), vfs::walk::kWalkPathBound);

    FolderUsage usage = folder_usage(pool, loop, SelfListingFs::kLoop, 4, control, std::nullopt, nullptr);
    EXPECT_EQ(usage.inventory.status, kWalkLimitReached);
    ASSERT_FALSE(usage.inventory.errors.empty());
    EXPECT_THAT(usage.inventory.errors.back(), StartsWith("Stopped at /loop/sub"));
    // The folders entered before the stop are in the tree.
    EXPECT_EQ(usage.root.children.size(), 1u);
  }
}

TEST(LoopWalksTest, ACancelEndsTheWalksWhileAListingHangs) {
  runtime::ElasticPool pool;
  auto loop = std::make_shared<SelfListingFs>(/*identities=*/false);
  loop->hold_below(3);
  {
    // A control stays cancelled, so each block makes its own.
    auto control = std::make_shared<vfs::OperationControl>();
    // The walk runs on a second thread, which leaves this one free to cancel it while its listing
    // is held.
    auto walking = std::async(std::launch::async, [&] { return walk_limited(pool, loop, SelfListingFs::kLoop, control); });
    ASSERT_TRUE(testing_support::eventually([&] { return loop->held() == 1; }));
    control->cancel();
    ASSERT_EQ(walking.wait_for(testing_support::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(walking.get().status, kWalkCancelled);
  }
  {
    auto control = std::make_shared<vfs::OperationControl>();
    auto measuring = std::async(std::launch::async, [&] {
      return folder_usage(pool, loop, SelfListingFs::kLoop, 4, control, std::nullopt, nullptr);
    });
    // The count is 2 because the first walk's listing is still held: nothing is released before
    // the end of the test.
    ASSERT_TRUE(testing_support::eventually([&] { return loop->held() == 2; }));
    control->cancel();
    ASSERT_EQ(measuring.wait_for(testing_support::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(measuring.get().inventory.status, kWalkCancelled);
  }
  // Released only after both answers were checked, so neither walk can have ended because its
  // listing came back.
  loop->release();
}

}  // namespace
}  // namespace analysis
