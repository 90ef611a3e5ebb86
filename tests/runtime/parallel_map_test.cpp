/*
 * Checks that parallel_map returns results in input order, keeps to its limit of simultaneous
 * calls, and stops handing out items after a cancel or an exception. The stopping tests use a
 * limit of 1, which makes the number of calls made exact.
 */
#include "runtime/parallel_map.h"

#include <atomic>
#include <latch>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace runtime {
namespace {

using testing_support::FailsWith;

// Each value equals its index, so a callback can tell its position from the item alone.
std::vector<int> numbers(int count) {
  std::vector<int> items;
  for (int i = 0; i < count; ++i) items.push_back(i);
  return items;
}

// Tracks how many calls run at once.
struct Concurrency {
  std::atomic<int> running{0};
  std::atomic<int> most{0};

  void enter() {
    int now = ++running;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
    // the stored maximum is at least `now`.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running; }
};

TEST(ParallelMapTest, ResultsComeInInputOrderWithinTheLimit) {
  ElasticPool pool;
  // A limit of 0 must behave as 1, which the max() in the last check allows for.
  for (std::size_t limit : {0u, 1u, 4u, 100u}) {
    Concurrency concurrency;
    auto result = parallel_map(pool, numbers(200), limit, [&](const int& n) {
      concurrency.enter();
      if (n % 7 == 0) std::this_thread::yield();  // finish out of order
      concurrency.leave();
      return std::to_string(n * 2);
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ((*result)[i], std::to_string(i * 2)) << "limit " << limit;
    EXPECT_LE(concurrency.most.load(), static_cast<int>(std::max<std::size_t>(limit, 1))) << "limit " << limit;
  }
}

// The first three calls wait for each other: they finish only if the limit lets three run at once.
TEST(ParallelMapTest, RunsUpToTheLimitAtOnce) {
  ElasticPool pool;
  std::latch three(3);
  auto result = parallel_map(pool, numbers(9), 3, [&](const int& n) {
    // With fewer than three calls at once this blocks for good, so a broken limit shows as a hang.
    if (n < 3) three.arrive_and_wait();
    return n;
  });
  EXPECT_THAT(result, testing_support::HasValue(numbers(9)));
}

TEST(ParallelMapTest, CancelStopsFurtherCalls) {
  ElasticPool pool;
  std::stop_source cancel;
  std::atomic<int> calls{0};
  auto result = parallel_map(
      pool, numbers(50), 1,
      [&](const int& n) {
        ++calls;
        if (n == 2) cancel.request_stop();
        return n;
      },
      cancel.get_token());
  EXPECT_THAT(result, FailsWith(base::ErrorKind::cancelled, "cancelled"));
  // Items 0, 1 and 2 ran; the call that raised the token finished, but its result is given up for
  // the error.
  EXPECT_EQ(calls.load(), 3);
}

TEST(ParallelMapTest, FirstExceptionIsRethrownAndStopsFurtherCalls) {
  ElasticPool pool;
  std::atomic<int> calls{0};
  auto run = [&] {
    return parallel_map(pool, numbers(50), 1, [&](const int& n) {
      ++calls;
      if (n == 4) throw std::runtime_error("listing failed");
      return n;
    });
  };
  EXPECT_THROW((void)run(), std::runtime_error);
  // Items 0 to 4 ran, and the throw at 4 kept the other 45 from starting.
  EXPECT_EQ(calls.load(), 5);
}

TEST(ParallelMapTest, NoItemsGiveNoResults) {
  ElasticPool pool;
  auto result = parallel_map(pool, std::vector<int>(), 4, [](const int& n) { return n; });
  EXPECT_THAT(result, testing_support::HasValue(std::vector<int>()));
}

}  // namespace
}  // namespace runtime
