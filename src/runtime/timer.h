#pragma once
/// Timers: run a callable once after a delay, or again and again at an interval, on the timer's own thread.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace runtime {

/// Owns one timer thread. Destroying the timer cancels it and waits for a run in progress to end, so the
/// callable never outlives the timer. A callable must not destroy its own timer.
class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  /// A timer that does nothing.
  Timer();
  Timer(Timer&&) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  ~Timer();

  /// Runs `action` once, `delay` from now, unless cancelled before.
  static Timer after(Clock::duration delay, std::function<void()> action);

  /// Runs `action` every `interval` (positive), the first time `interval` from now, until cancelled. The schedule is
  /// fixed-rate: a run that overruns its slot makes the timer skip the missed ticks, never bunch them up.
  static Timer every(Clock::duration interval, std::function<void()> action);

  /// No run starts after this returns; a run already in progress finishes. Does not wait; may be called
  /// from the action itself. Idempotent.
  void cancel();

 private:
  struct Wait;
  Timer(std::unique_ptr<Wait> wait, std::jthread thread);

  std::unique_ptr<Wait> wait_;  // outlives `thread_`, which is joined first
  std::jthread thread_;
};

}  // namespace runtime
