#pragma once
// Time bounds for the runtime tests. Only upper bounds are asserted, and they are far above the immediate
// wake-ups the primitives promise, so a loaded machine does not fail them; a lost wake-up or a wait that
// polls too slowly still does.

#include <chrono>

#include "support/waiting.h"

namespace runtime_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// "At once": what a notified wait must beat.
inline constexpr Clock::duration kPrompt = 1s;

/// A wait that only a lost wake-up can reach.
inline constexpr Clock::duration kForever = 30s;

/// Elapsed time since `start`.
inline Clock::duration since(Clock::time_point start) { return Clock::now() - start; }

using testing_support::eventually;

}  // namespace runtime_test
