#include "runtime/poison_lock.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace runtime {
namespace {

TEST(PoisonLockTest, FailureInsidePoisonsTheLockForLaterHolders) {
  PoisonLock lock;
  EXPECT_FALSE(lock.lock().poisoned());

  EXPECT_THROW(
      {
        auto guard = lock.lock();
        throw std::runtime_error("half-way through an update");
      },
      std::runtime_error);

  EXPECT_TRUE(lock.is_poisoned());
  auto guard = lock.lock();  // still taken: each use decides what poisoning means to it
  EXPECT_TRUE(guard.poisoned());
  EXPECT_TRUE(lock.is_poisoned());  // answers while held
}

TEST(PoisonLockTest, ExceptionHandledInsideLeavesTheLockClean) {
  PoisonLock lock;
  {
    auto guard = lock.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(lock.is_poisoned());
}

// Locking inside a destructor that runs during unwinding is a complete, successful use: the exception in
// flight began before the lock was taken.
TEST(PoisonLockTest, UseDuringAnOlderUnwindingIsNotAFailure) {
  PoisonLock lock;
  struct Cleanup {
    PoisonLock& lock;
    ~Cleanup() { auto guard = lock.lock(); }
  };
  EXPECT_THROW(
      {
        Cleanup cleanup{lock};
        throw std::runtime_error("unrelated");
      },
      std::runtime_error);
  EXPECT_FALSE(lock.is_poisoned());
}

TEST(PoisonLockTest, MovedGuardPoisonsOnlyOnce) {
  PoisonLock lock;
  EXPECT_THROW(
      {
        auto first = lock.lock();
        auto moved = std::move(first);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.lock().poisoned());
}

}  // namespace
}  // namespace runtime
