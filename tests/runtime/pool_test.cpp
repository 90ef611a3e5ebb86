#include "runtime/pool.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "timing.h"

namespace runtime {
namespace {

using namespace runtime_test;

TEST(PoolTest, SubmitGivesTheResultOrTheException) {
  ElasticPool elastic;
  BlockingPool blocking(2);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(&elastic), static_cast<WorkerPool*>(&blocking)}) {
    EXPECT_EQ(pool->submit([] { return 42; }).get(), 42);
    auto move_only = std::make_unique<int>(7);
    EXPECT_EQ(pool->submit([value = std::move(move_only)] { return *value; }).get(), 7);
    auto failing = pool->submit([]() -> int { throw std::runtime_error("inside"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
  }
}

// The elastic pool's promise: however many jobs hold their threads, a new job starts at once.
TEST(ElasticPoolTest, ShortJobRunsWhileFortyLongOnesHoldTheirThreads) {
  constexpr int kLong = 40;
  ElasticPool pool;
  std::latch release(1);
  std::latch all_started(kLong);
  std::vector<std::future<void>> long_jobs;
  for (int i = 0; i < kLong; ++i) {
    long_jobs.push_back(pool.submit([&] {
      all_started.count_down();
      release.wait();
    }));
  }
  all_started.wait();  // would hang if the pool stopped growing
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kLong + 1));
  release.count_down();
  for (auto& job : long_jobs) job.get();
}

TEST(ElasticPoolTest, IdleThreadsRetireAndTheNextJobStartsANewOne) {
  ElasticPool pool(/*idle_timeout=*/std::chrono::milliseconds(20));
  std::latch release(1);
  std::latch started(4);
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 4; ++i) jobs.push_back(pool.submit([&] {
    started.count_down();
    release.wait();
  }));
  started.wait();
  release.count_down();
  for (auto& job : jobs) job.get();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  EXPECT_EQ(pool.submit([] { return 5; }).get(), 5);
}

/// Runs `count` jobs at once, lets them end one at a time, each thread idle before the next ends, and
/// answers their threads in the order they went idle.
std::vector<pid_t> idle_in_order(WorkerPool& pool, int count) {
  std::latch started(count);
  std::vector<std::unique_ptr<std::latch>> ends;
  std::vector<std::promise<pid_t>> ids(static_cast<std::size_t>(count));
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < count; ++i) {
    ends.push_back(std::make_unique<std::latch>(1));
    jobs.push_back(pool.submit([&, i] {
      ids[static_cast<std::size_t>(i)].set_value(this_thread_id());
      started.count_down();
      ends[static_cast<std::size_t>(i)]->wait();
    }));
  }
  started.wait();
  std::vector<pid_t> order;
  for (int i = 0; i < count; ++i) {
    order.push_back(ids[static_cast<std::size_t>(i)].get_future().get());
    ends[static_cast<std::size_t>(i)]->count_down();
    jobs[static_cast<std::size_t>(i)].get();
    EXPECT_TRUE(eventually_asleep(order.back()));
  }
  return order;
}

// Work that comes one job at a time stays on the thread that went idle last, whose allocator arena already
// holds what such work frees: handed round every idle thread in turn, it would leave its freed memory
// resident in each of their arenas.
TEST(PoolTest, TheThreadIdleSinceLastTakesTheNextJob) {
  ElasticPool elastic;
  BlockingPool blocking(3);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(&elastic), static_cast<WorkerPool*>(&blocking)}) {
    const std::vector<pid_t> idle = idle_in_order(*pool, 3);
    for (int i = 0; i < 5; ++i) {
      const pid_t ran_on = pool->submit([] { return this_thread_id(); }).get();
      EXPECT_EQ(ran_on, idle.back()) << "job " << i;
      EXPECT_TRUE(eventually_asleep(ran_on));
    }
  }
}

// The threads a burst started and steady work no longer needs retire while that work goes on.
TEST(ElasticPoolTest, ThreadsABurstStartedRetireWhileOneJobAtATimeGoesOn) {
  ElasticPool pool(/*idle_timeout=*/std::chrono::milliseconds(100));
  idle_in_order(pool, 4);
  EXPECT_TRUE(eventually([&] {
    const pid_t ran_on = pool.submit([] { return this_thread_id(); }).get();
    EXPECT_TRUE(eventually_asleep(ran_on));
    return pool.thread_count() == 1;
  }));
}

TEST(BlockingPoolTest, NeverRunsMoreThanItsThreadsAndKeepsQueueOrder) {
  BlockingPool pool(3);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 60; ++i) {
    jobs.push_back(pool.submit([&] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --running;
    }));
  }
  for (auto& job : jobs) job.get();
  EXPECT_LE(most.load(), 3);
  EXPECT_LE(pool.thread_count(), 3u);

  BlockingPool single(1);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::future<void>> ordered;
  for (int i = 0; i < 20; ++i) {
    ordered.push_back(single.submit([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    }));
  }
  for (auto& job : ordered) job.get();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(PoolTest, ShutdownFinishesQueuedJobsAndRefusesNewOnes) {
  BlockingPool pool(1);
  std::atomic<int> done{0};
  std::latch release(1);
  pool.post([&] {
    release.wait();
    ++done;
  });
  for (int i = 0; i < 5; ++i) pool.post([&] { ++done; });
  // The first job is let go only once the shut-down waits for it.
  std::atomic<bool> shutting{false};
  const pid_t shutter = this_thread_id();
  std::jthread opener([&] {
    EXPECT_TRUE(eventually([&] { return shutting.load(); }));
    EXPECT_TRUE(eventually_asleep(shutter));
    EXPECT_EQ(done.load(), 0);
    release.count_down();
  });
  shutting = true;
  pool.shutdown();
  EXPECT_EQ(done.load(), 6);
  EXPECT_EQ(pool.thread_count(), 0u);

  EXPECT_FALSE(pool.post([] {}));
  auto refused = pool.submit([] { return 1; });
  try {
    refused.get();
    ADD_FAILURE() << "a job was run after shutdown";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
}

TEST(PoolTest, ProcessPoolsAreSharedAndRun) {
  EXPECT_EQ(&task_pool(), &task_pool());
  EXPECT_EQ(&blocking_pool(), &blocking_pool());
  EXPECT_EQ(task_pool().submit([] { return 1; }).get() + blocking_pool().submit([] { return 2; }).get(), 3);
}

}  // namespace
}  // namespace runtime
