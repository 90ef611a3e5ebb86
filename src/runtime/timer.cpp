/*
 * Runs a callable on a thread of its own, once or at a fixed rate. The mutex and condition live on
 * the heap and the thread holds a raw pointer to them, which stays valid when the timer is moved.
 * Destruction and move assignment request a stop, then join.
 */
#include "runtime/timer.h"

#include <cassert>
#include <condition_variable>
#include <mutex>

namespace runtime {

struct Timer::Wait {
  std::mutex mutex;
  std::condition_variable_any wake;

  /// Sleeps until `deadline`; false when the timer was cancelled first.
  bool until(std::stop_token stop, Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wakeup sleeps on and only the deadline or a
    // stop request ends the wait.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

Timer::Timer() = default;

Timer::Timer(Timer&&) noexcept = default;

Timer::Timer(std::unique_ptr<Wait> wait, std::jthread thread)
    : wait_(std::move(wait)), thread_(std::move(thread)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    // The old thread still points into the old `wait_`, so it must end before that is replaced.
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    wait_ = std::move(other.wait_);
  }
  return *this;
}

Timer::~Timer() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

void Timer::cancel() { thread_.request_stop(); }

Timer Timer::after(Clock::duration delay, std::function<void()> action) {
  auto wait = std::make_unique<Wait>();
  Wait* sleeper = wait.get();
  const Clock::time_point deadline = Clock::now() + delay;
  std::jthread thread([sleeper, deadline, action = std::move(action)](std::stop_token stop) {
    if (sleeper->until(stop, deadline)) action();
  });
  return Timer(std::move(wait), std::move(thread));
}

Timer Timer::every(Clock::duration interval, std::function<void()> action) {
  assert(interval > Clock::duration::zero() && "a repeating timer needs a positive interval");
  auto wait = std::make_unique<Wait>();
  Wait* sleeper = wait.get();
  const Clock::time_point first = Clock::now() + interval;
  std::jthread thread([sleeper, first, interval, action = std::move(action)](std::stop_token stop) {
    Clock::time_point next = first;
    while (sleeper->until(stop, next)) {
      action();
      next += interval;
      const Clock::time_point now = Clock::now();
      if (next <= now) {
        // Example: interval 10, `next` 20 and `now` 45 give 25 / 10 + 1 = 3 intervals, so the next
        // run is at 50, still on the original grid.
        next += ((now - next) / interval + 1) * interval;
      }
    }
  });
  return Timer(std::move(wait), std::move(thread));
}

}  // namespace runtime
