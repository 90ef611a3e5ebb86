#include "runtime/control.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "timing.h"

namespace runtime {
namespace {

using namespace runtime_test;

TEST(ControlBlockTest, PauseWaitAnswersAtOnceFromTheFlags) {
  struct Case {
    bool paused;
    bool cancelled;
    WaitStatus expected;
  };
  for (const Case& c : {Case{false, false, WaitStatus::ready}, Case{true, true, WaitStatus::cancelled},
                        Case{false, true, WaitStatus::cancelled}}) {
    ControlBlock control;
    control.set_paused(c.paused);
    if (c.cancelled) control.cancel();
    EXPECT_EQ(control.wait_while_paused(), c.expected) << "paused=" << c.paused << " cancelled=" << c.cancelled;
  }
}

TEST(ControlBlockTest, PausedOperationWakesAtOnceOnResumeAndOnCancel) {
  for (bool resume : {true, false}) {
    ControlBlock control;
    control.set_paused(true);
    std::atomic<bool> waiting{false};
    std::atomic<bool> woke{false};
    const pid_t waiter = this_thread_id();
    std::jthread steer([&] {
      EXPECT_TRUE(eventually([&] { return waiting.load(); }));
      EXPECT_TRUE(eventually_asleep(waiter)) << "the operation never settled into its wait";
      if (resume) {
        control.set_paused(false);
      } else {
        control.cancel();  // paused and cancelled: ends without a resume first
      }
      // The wait has no end of its own: a lost wake-up fails here, and a second notify lets the test end.
      if (!eventually([&] { return woke.load(); })) {
        ADD_FAILURE() << "the paused wait missed its wake-up";
        control.set_paused(false);
      }
    });
    waiting = true;
    EXPECT_EQ(control.wait_while_paused(), resume ? WaitStatus::ready : WaitStatus::cancelled);
    woke = true;
    EXPECT_EQ(control.is_paused(), !resume);
  }
}

TEST(ControlBlockTest, CancelWinsOverAReadyPredicate) {
  ControlBlock control;
  control.cancel();
  EXPECT_EQ(control.wait_for(1h, [] { return true; }), WaitStatus::cancelled);
  EXPECT_TRUE(control.is_cancelled());
  EXPECT_TRUE(control.stop_token().stop_requested());
}

TEST(ControlBlockTest, WaitTimesOutWhenNothingHappens) {
  ControlBlock control;
  EXPECT_EQ(control.wait_for(10ms, [] { return false; }), WaitStatus::timed_out);
  EXPECT_EQ(control.sleep_for(1ms), WaitStatus::timed_out);
}

// The sleep is longer than the bounded wait for its end, so only the cancel's wake-up ends it in time.
TEST(ControlBlockTest, CancelEndsASleepAtOnce) {
  ControlBlock control;
  std::atomic<bool> woke{false};
  std::atomic<bool> sleeping{false};
  const pid_t sleeper = this_thread_id();
  std::jthread canceller([&] {
    EXPECT_TRUE(eventually([&] { return sleeping.load(); }));
    EXPECT_TRUE(eventually_asleep(sleeper));
    control.cancel();
    EXPECT_TRUE(eventually([&] { return woke.load(); })) << "the sleep missed the cancel's wake-up";
  });
  sleeping = true;
  EXPECT_EQ(control.sleep_for(kForever), WaitStatus::cancelled);
  woke = true;
}

// A condition made true just as the waiter starts waiting must not be missed: a round would hang for
// `kForever` if the notify could slip in between the waiter's test and its sleep.
TEST(ControlBlockTest, NoLostWakeUpBetweenTestAndWait) {
  constexpr int kRounds = 5000;
  ControlBlock control;
  std::atomic<int> armed{-1};
  std::atomic<int> done{-1};
  std::jthread setter([&](std::stop_token stop) {
    for (int round = 0; round < kRounds; ++round) {
      while (armed.load() != round) {
        if (stop.stop_requested()) return;  // the test failed early
        std::this_thread::yield();
      }
      done = round;
      control.notify();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    armed = round;
    ASSERT_EQ(control.wait_for(kForever, [&] { return done.load() == round; }), WaitStatus::ready) << round;
  }
}

TEST(CancellableWaitTest, EndsOnTokenReadyOrDeadline) {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool ready = false;

  {
    std::stop_source source;
    std::unique_lock lock(mutex);
    EXPECT_EQ(cancellable_wait(cv, lock, source.get_token(), Clock::now() + 5ms, [&] { return ready; }),
              WaitStatus::timed_out);
  }
  {
    std::stop_source source;
    std::atomic<bool> woke{false};
    std::atomic<bool> waiting{false};
    const pid_t waiter = this_thread_id();
    std::jthread raiser([&] {
      EXPECT_TRUE(eventually([&] { return waiting.load(); }));
      EXPECT_TRUE(eventually_asleep(waiter));
      source.request_stop();
      // The wait has no end of its own: a lost wake-up fails here, and a notify lets the test end.
      if (!eventually([&] { return woke.load(); })) {
        ADD_FAILURE() << "the endless wait missed the token's wake-up";
        cv.notify_all();
      }
    });
    std::unique_lock lock(mutex);
    waiting = true;
    EXPECT_EQ(cancellable_wait(cv, lock, source.get_token(), Clock::time_point::max(), [&] { return ready; }),
              WaitStatus::cancelled);
    woke = true;
  }
  {
    std::atomic<bool> waiting{false};
    const pid_t waiter = this_thread_id();
    std::jthread setter([&] {
      EXPECT_TRUE(eventually([&] { return waiting.load(); }));
      EXPECT_TRUE(eventually_asleep(waiter));
      {
        std::lock_guard lock(mutex);
        ready = true;
      }
      cv.notify_all();
    });
    std::unique_lock lock(mutex);
    waiting = true;
    EXPECT_EQ(cancellable_wait(cv, lock, std::stop_token(), Clock::now() + kForever, [&] { return ready; }),
              WaitStatus::ready);
  }
}

}  // namespace
}  // namespace runtime
