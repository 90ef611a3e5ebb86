/*
 * Checks that `run_with_stack` runs a body on a separate thread with at least the asked stack and
 * waits for it. A thread that cannot be made comes back as an error, and an exception of the body
 * is thrown to the caller.
 */
#include "os/stack_thread.h"

#include <pthread.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace os {
namespace {

TEST(RunWithStackTest, RunsOnAnotherThreadWithTheAskedStackAndWaits) {
  constexpr std::size_t kEightMiB = 8388608;
  std::size_t stack = 0;
  std::thread::id ran_on;
  // The body writes `ran_on` and `stack` by reference without a lock, so the reads below rely on
  // the call returning after the body ends.
  ASSERT_THAT(run_with_stack(kEightMiB,
                             [&] {
                               ran_on = std::this_thread::get_id();
                               pthread_attr_t attributes;
                               ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
                               pthread_attr_getstacksize(&attributes, &stack);
                               pthread_attr_destroy(&attributes);
                             }),
              testing_support::IsOk());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(stack, kEightMiB);
}

TEST(RunWithStackTest, AThreadThatCannotBeMadeIsAFailureAndTheBodyNeverRuns) {
  bool ran = false;
  EXPECT_FALSE(run_with_stack(std::size_t{1} << 62, [&] { ran = true; }).has_value());
  EXPECT_FALSE(ran);
}

TEST(RunWithStackTest, AnExceptionReachesTheCaller) {
  EXPECT_THROW((void)run_with_stack(1 << 20, [] { throw std::runtime_error("inside"); }), std::runtime_error);
}

}  // namespace
}  // namespace os
