#pragma once
// Time bounds for the runtime tests. No test asserts how long a wait took: a test that needs a wait to end
// by a wake-up waits for it with `eventually`, and gives the wait itself a bound longer than that, so a
// lost wake-up fails the bounded wait instead of ending by its own timeout.

#include <chrono>

#include "support/waiting.h"

namespace runtime_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// A wait that only a lost wake-up can reach: longer than the limit of `eventually`.
inline constexpr Clock::duration kForever = 2 * testing_support::kWaitLimit;

/// Elapsed time since `start`.
inline Clock::duration since(Clock::time_point start) { return Clock::now() - start; }

using testing_support::eventually;
using testing_support::eventually_asleep;
using testing_support::this_thread_id;

}  // namespace runtime_test
