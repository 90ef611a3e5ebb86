/*
 * Checks that a pause point lets an operation go on, holds it while paused and fails it once
 * cancelled. In the two waiting tests a second thread sits in the pause point and shares the
 * control with the test thread, which waits until that thread is quiet before it changes a flag.
 */
#include "vfs/pause_point.h"

#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/waiting.h"

namespace vfs {
namespace {

using base::ErrorKind;
using std::chrono::milliseconds;
using testing_support::FailsWith;
using testing_support::IsOk;

TEST(PausePoint, NeitherFlagPassesAtOnce) {
  OperationControl control;
  EXPECT_THAT(pause_point(control), IsOk());
}

TEST(PausePoint, CancelWinsOverPause) {
  OperationControl control;
  control.set_paused(true);
  control.cancel();
  EXPECT_THAT(pause_point(control), FailsWith(ErrorKind::cancelled, "cancelled"));
}

TEST(PausePoint, HoldsWhilePausedAndGoesOnAfterResume) {
  OperationControl control;
  control.set_paused(true);
  auto waiting = std::async(std::launch::async, [&] { return pause_point(control); });
  // Every other thread asleep: the pause point holds, and only the resume can end it.
  ASSERT_TRUE(testing_support::eventually_quiet());
  // A wait of zero only polls, so a pause point that had already returned would show as ready.
  EXPECT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout);
  control.set_paused(false);
  ASSERT_EQ(waiting.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_THAT(waiting.get(), IsOk());
}

TEST(PausePoint, CancelEndsAPauseWithoutAResume) {
  OperationControl control;
  control.set_paused(true);
  auto waiting = std::async(std::launch::async, [&] { return pause_point(control); });
  ASSERT_TRUE(testing_support::eventually_quiet());
  control.cancel();
  ASSERT_EQ(waiting.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_THAT(waiting.get(), FailsWith(ErrorKind::cancelled, "cancelled"));
  // The pause flag is still set, so the cancellation alone ended the wait.
  EXPECT_TRUE(control.is_paused());
}

}  // namespace
}  // namespace vfs
