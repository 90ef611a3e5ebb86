#include "runtime/fifo_lock.h"

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "timing.h"

namespace runtime {
namespace {

using namespace runtime_test;

// Holds the lock while `count` threads queue up one after another, then records the order they get it.
TEST(FifoLockTest, WaitersGetTheLockInTheOrderTheyAsked) {
  constexpr int kWaiters = 8;
  FifoLock lock;
  std::mutex record_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  {
    auto held = lock.lock();
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        auto guard = lock.lock();
        std::lock_guard record(record_mutex);
        order.push_back(i);
      });
      ASSERT_TRUE(eventually([&] { return lock.waiting() == static_cast<std::size_t>(i + 1); }));
    }
  }
  waiters.clear();  // joins
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(lock.waiting(), 0u);
}

// A holder that releases and at once asks again goes behind the caller that was already waiting, which a
// plain mutex lets it overtake.
TEST(FifoLockTest, ReleasingHolderCannotOvertakeAWaiter) {
  FifoLock lock;
  std::atomic<int> step{0};
  std::atomic<int> waiter_got_it_at{-1};
  auto held = std::optional<FifoLock::Guard>(lock.lock());
  std::jthread waiter([&] {
    auto guard = lock.lock();
    waiter_got_it_at = step.load();
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  held.reset();
  auto again = lock.lock();
  step = 1;
  EXPECT_EQ(waiter_got_it_at.load(), 0);
}

TEST(FifoLockTest, CancelledWaiterGivesUpPromptlyAndTakesNoTurn) {
  FifoLock lock;
  auto held = std::optional<FifoLock::Guard>(lock.lock());

  std::stop_source cancel;
  std::atomic<bool> gave_up{false};
  std::atomic<bool> returned{false};
  std::jthread cancelled_waiter([&] {
    std::optional<FifoLock::Guard> guard = lock.lock(cancel.get_token());
    gave_up = !guard.has_value();
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  std::atomic<bool> behind_got_it{false};
  std::jthread behind([&] {
    auto guard = lock.lock();
    behind_got_it = true;
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));

  // The lock is still held: only the cancel's wake-up can end the waiter's wait.
  cancel.request_stop();
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  EXPECT_TRUE(gave_up.load());

  held.reset();  // the abandoned ticket must be skipped, or the caller behind it waits for ever
  behind.join();
  EXPECT_TRUE(behind_got_it.load());
  EXPECT_TRUE(lock.lock(std::stop_token()).has_value());
}

TEST(FifoLockTest, RaisedTokenTakesNothingEvenWhenTheLockIsFree) {
  FifoLock lock;
  std::stop_source cancel;
  cancel.request_stop();
  EXPECT_FALSE(lock.lock(cancel.get_token()).has_value());
  auto guard = lock.lock();  // no ticket was left behind
  guard.unlock();
  guard.unlock();
  EXPECT_TRUE(lock.lock(std::stop_token()).has_value());
}

// Many threads, some of them cancelled at random moments while they wait: the lock stays exclusive and
// nobody is left waiting for a turn that never comes.
TEST(FifoLockTest, ExclusiveAndLiveUnderMixedCancellation) {
  FifoLock lock;
  int inside = 0;
  long total = 0;
  std::atomic<long> acquisitions{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::stop_source cancel;
        std::jthread canceller;
        if (t % 2 == 1 && i % 4 == 0) canceller = std::jthread([&cancel] { cancel.request_stop(); });
        std::optional<FifoLock::Guard> guard =
            t % 2 == 0 ? std::optional<FifoLock::Guard>(lock.lock()) : lock.lock(cancel.get_token());
        if (!guard) continue;
        EXPECT_EQ(++inside, 1);
        ++total;
        --inside;
        ++acquisitions;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(total, acquisitions.load());
  EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
}  // namespace runtime
