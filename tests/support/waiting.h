#pragma once
/// Bounded waits for tests: a test that waits for something to happen fails after a limit instead of
/// holding the whole run.

#include <chrono>
#include <thread>

namespace testing_support {

/// Far longer than anything a test waits for takes, even on a loaded machine under the sanitizers.
inline constexpr std::chrono::milliseconds kWaitLimit{30'000};

/// Tests `condition` until it holds or `limit` passes; true when it held. The first millisecond only
/// yields between tests, so a wait for another thread's next step stays short; after that it sleeps a
/// millisecond between tests.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kWaitLimit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  while (!condition()) {
    const Clock::duration waited = Clock::now() - start;
    if (waited > limit) return false;
    if (waited < std::chrono::milliseconds(1)) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace testing_support
