#pragma once
/// The control block of one long operation and the cancellable wait built on it.
///
/// Cancellation and pause are cooperative: the operation tests the flags at its own pause points, and every
/// wait it does through the block ends as soon as the block is cancelled. The setters notify the block's
/// condition variable, so a paused or waiting operation wakes at once rather than at its next tick.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace runtime {

/// How a cancellable wait ended.
enum class WaitStatus {
  ready,      ///< the awaited condition holds
  timed_out,  ///< the deadline passed first
  cancelled,  ///< the control block (or stop token) was cancelled; wins over `ready` when both hold
};

/// Shared by an operation and the commands that steer it (usually through a shared pointer).
/// All members are safe to call from any thread.
class ControlBlock {
 public:
  using Clock = std::chrono::steady_clock;

  ControlBlock() = default;
  ControlBlock(const ControlBlock&) = delete;
  ControlBlock& operator=(const ControlBlock&) = delete;

  /// Raises the cancelled flag for good and wakes every wait on this block and every wait that was given
  /// `stop_token()`. Calling it again does nothing.
  void cancel();
  /// Sets or clears the paused flag and wakes the waits on this block.
  void set_paused(bool paused);

  /// Lock-free reads of the flags, for the operation's pause points.
  bool is_cancelled() const noexcept { return stop_source_.stop_requested(); }
  bool is_paused() const noexcept { return paused_.load(std::memory_order_acquire); }

  /// A token that is raised by `cancel()`: hand it to lock and race waits so that they end when the operation
  /// is cancelled. Channel receives are timed instead (`receive_for`) and test the token between waits; a
  /// blocked send ends when the receiver closes.
  std::stop_token stop_token() const noexcept { return stop_source_.get_token(); }

  /// Waits until `ready()` holds, the deadline passes or the block is cancelled. Cancellation is tested
  /// first, so a cancelled block answers `cancelled` even when `ready()` also holds. `ready` runs with the
  /// block's mutex held; whoever changes what it reads must call `notify()` afterwards, which then cannot
  /// be missed.
  template <class Predicate>
  WaitStatus wait_until(Clock::time_point deadline, Predicate ready);

  template <class Predicate>
  WaitStatus wait_for(Clock::duration timeout, Predicate ready) {
    return wait_until(Clock::now() + timeout, std::move(ready));
  }

  /// Sleeps for `duration` unless cancelled first: `timed_out` after a full sleep, else `cancelled`.
  WaitStatus sleep_for(Clock::duration duration);

  /// The pause point's wait: returns `ready` at once when neither flag is set, holds while paused, and
  /// returns `cancelled` as soon as the block is cancelled (paused or not, without a resume first).
  WaitStatus wait_while_paused();

  /// Wakes the waits on this block so that they test their predicates again.
  void notify();

 private:
  std::stop_source stop_source_;
  std::atomic<bool> paused_{false};
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
};

/// The cancellable wait for code that holds only a stop token: waits on `cv` with `lock` held until
/// `ready()` holds, the deadline passes or the token is raised. Cancellation wins over `ready`. The token's
/// raiser wakes the wait at once; whoever changes what `ready` reads does so under `lock`'s mutex and
/// notifies `cv`.
template <class Lock, class Predicate>
WaitStatus cancellable_wait(std::condition_variable_any& cv, Lock& lock, std::stop_token token,
                            std::chrono::steady_clock::time_point deadline, Predicate ready) {
  auto done = [&] { return token.stop_requested() || ready(); };
  // An endless wait takes the overload without a deadline, so no clock arithmetic is done on the far end
  // of the time range.
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    cv.wait(lock, token, done);
  } else {
    cv.wait_until(lock, token, deadline, done);
  }
  if (token.stop_requested()) return WaitStatus::cancelled;
  return ready() ? WaitStatus::ready : WaitStatus::timed_out;
}

template <class Predicate>
WaitStatus ControlBlock::wait_until(Clock::time_point deadline, Predicate ready) {
  std::stop_token token = stop_source_.get_token();
  std::unique_lock lock(mutex_);
  return cancellable_wait(changed_, lock, token, deadline, std::move(ready));
}

}  // namespace runtime
