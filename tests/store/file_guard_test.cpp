/*
 * Checks that guarding a data file locks the path with ".lock" added, frees that lock when the
 * guard's scope ends, and fails with a readable message while the lock is held elsewhere. Also
 * checks that a file's identity tells one atomic write from the next.
 */
#include "store/file_guard.h"

#include <gtest/gtest.h>

#include <chrono>

#include "os/file_lock.h"
#include "store/atomic_file.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace store {
namespace {

using testing_support::LockHolder;
using testing_support::TempDir;

TEST(FileGuardTest, KeepsOutOtherProcessesUntilReleased) {
  TempDir dir;
  const std::string data = dir.str() + "/tags.json";
  {
    auto guard = guard_file(data);
    ASSERT_TRUE(guard) << guard.error().message;
    EXPECT_TRUE(os::is_file_locked(data + ".lock"));
  }
  EXPECT_FALSE(os::is_file_locked(data + ".lock"));
}

TEST(FileGuardTest, FailsNamingTheFileWhileAnotherProcessHoldsIt) {
  TempDir dir;
  const std::string data = dir.str() + "/tags.json";
  LockHolder holder(data + ".lock");
  ASSERT_TRUE(holder.held);
  auto guard = guard_file(data, std::chrono::milliseconds(50));
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message, data + " is busy in another window: try again");
  holder.release();
  // The lock has just been released, so the long limit only leaves room for it to come free; the
  // 50 ms above keeps the expected failure quick.
  EXPECT_TRUE(guard_file(data, std::chrono::milliseconds(5000)));
}

TEST(FileGuardTest, IdentityChangesWithEveryAtomicWrite) {
  TempDir dir;
  const std::string data = dir.str() + "/jumps.json";
  EXPECT_FALSE(file_identity(data));
  ASSERT_TRUE(write_atomic(data, "[]\n", WriteMode::replace));
  const auto first = file_identity(data);
  ASSERT_TRUE(first);
  EXPECT_EQ(file_identity(data), first);
  // The same three bytes go in again, so a new identity cannot come from content or size.
  ASSERT_TRUE(write_atomic(data, "[]\n", WriteMode::replace));
  EXPECT_NE(file_identity(data), first);
}

}  // namespace
}  // namespace store
