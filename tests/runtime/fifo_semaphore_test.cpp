#include "runtime/fifo_semaphore.h"

#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "timing.h"

namespace runtime {
namespace {

using namespace runtime_test;

// Every permit is kept by the waiter that got it, and freed one at a time: each one must go to the oldest
// waiter.
TEST(FifoSemaphoreTest, PermitsGoToWaitersInTheOrderTheyAsked) {
  constexpr int kWaiters = 6;
  FifoSemaphore semaphore(2);
  std::mutex record_mutex;
  std::vector<int> order;
  std::vector<std::optional<FifoSemaphore::Permit>> kept(kWaiters);
  std::vector<std::optional<FifoSemaphore::Permit>> held;
  held.push_back(semaphore.acquire({}));
  held.push_back(semaphore.acquire({}));
  EXPECT_EQ(semaphore.available(), 0u);
  std::vector<std::jthread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      auto permit = semaphore.acquire({});
      std::lock_guard record(record_mutex);
      order.push_back(i);
      kept[i].emplace(std::move(*permit));
    });
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  auto recorded = [&] {
    std::lock_guard record(record_mutex);
    return order.size();
  };
  for (int k = 0; k < kWaiters; ++k) {
    if (k < 2) {
      held[k].reset();
    } else {
      std::lock_guard record(record_mutex);
      kept[k - 2].reset();
    }
    ASSERT_TRUE(eventually([&] { return recorded() == static_cast<std::size_t>(k + 1); }));
    std::lock_guard record(record_mutex);
    EXPECT_EQ(order[k], k);
  }
  waiters.clear();
  kept.clear();
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(FifoSemaphoreTest, ACancelledWaiterLeavesTheQueueAndHoldsNothing) {
  FifoSemaphore semaphore(1);
  auto held = semaphore.acquire({});
  std::stop_source stop;
  std::optional<bool> got;
  std::jthread waiter([&] { got = semaphore.acquire(stop.get_token()).has_value(); });
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
  std::jthread behind([&] { auto permit = semaphore.acquire({}); });
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 2; }));
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(got, false);
  EXPECT_EQ(semaphore.waiting(), 1u);
  held.reset();
  behind.join();  // the waiter behind the cancelled one gets the permit
  EXPECT_EQ(semaphore.available(), 1u);
  // A raised token wins even when a permit is free.
  EXPECT_FALSE(semaphore.acquire(stop.get_token()).has_value());
  EXPECT_EQ(semaphore.available(), 1u);
}

}  // namespace
}  // namespace runtime
