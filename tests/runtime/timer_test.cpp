/*
 * Checks when timer callbacks run, how often, and what cancelling and destroying a timer do to
 * them. Callbacks run on another thread, so they report through atomics, which the test thread
 * polls with bounded waits. Assigning an empty `Timer` or leaving its scope ends the timer, and
 * counts are compared only after that, when no run can still change them.
 */
#include "runtime/timer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "timing.h"

namespace runtime {
namespace {

using namespace runtime_test;

TEST(TimerTest, AfterRunsOnceAtTheDelay) {
  std::atomic<int> runs{0};
  const Clock::time_point start = Clock::now();
  std::atomic<Clock::rep> ran_after{0};
  Timer timer = Timer::after(10ms, [&] {
    ran_after = since(start).count();
    // Raised last, so a waiter that sees one run also finds `ran_after` written.
    ++runs;
  });
  ASSERT_TRUE(eventually([&] { return runs == 1; }));
  EXPECT_GE(Clock::duration(ran_after.load()), 10ms);
  timer = Timer();  // joins
  EXPECT_EQ(runs.load(), 1);
}

// A destructor that waited out the delay instead of waking its thread would outlast the bounded wait.
TEST(TimerTest, CancelledTimerNeverRunsAndIsDestroyedAtOnce) {
  std::atomic<int> runs{0};
  std::atomic<bool> destroyed{false};
  std::jthread owner([&] {
    {
      Timer timer = Timer::after(kForever, [&] { ++runs; });
      timer.cancel();
    }
    {
      // Never cancelled, so the destructor alone must end the wait.
      Timer dropped = Timer::every(kForever, [&] { ++runs; });
    }
    destroyed = true;
  });
  EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
  owner.join();
  EXPECT_EQ(runs.load(), 0);
}

TEST(TimerTest, EveryRepeatsUntilCancelledFromInside) {
  std::atomic<int> runs{0};
  Timer timer;
  std::atomic<bool> armed{false};
  timer = Timer::every(1ms, [&] {
    // The callback cancels through `timer`, which holds this timer only once the assignment is
    // done; `armed` keeps the first run from racing with it.
    EXPECT_TRUE(eventually([&] { return armed.load(); }));
    if (++runs == 3) timer.cancel();
  });
  armed = true;
  ASSERT_TRUE(eventually([&] { return runs >= 3; }));
  timer = Timer();
  EXPECT_EQ(runs.load(), 3);
}

TEST(TimerTest, DestructionWaitsForARunInProgress) {
  std::atomic<bool> started{false};
  std::atomic<bool> destroying{false};
  std::atomic<bool> finished{false};
  const pid_t owner = this_thread_id();
  {
    // The run ends only once the owner sleeps in the timer's destruction, waiting for it.
    Timer timer = Timer::after(0ms, [&] {
      started = true;
      EXPECT_TRUE(eventually([&] { return destroying.load(); }));
      EXPECT_TRUE(eventually_asleep(owner)) << "the destruction did not wait";
      finished = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    destroying = true;
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace runtime
