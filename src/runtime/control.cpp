#include "runtime/control.h"

namespace runtime {

void ControlBlock::cancel() {
  // request_stop wakes every wait given the token, this block's own waits included; the notify is a second,
  // cheap guarantee for them.
  stop_source_.request_stop();
  notify();
}

void ControlBlock::set_paused(bool paused) {
  paused_.store(paused, std::memory_order_release);
  notify();
}

void ControlBlock::notify() {
  // Taking the mutex orders this wake-up after any waiter's test of its predicate, so none is lost.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

WaitStatus ControlBlock::sleep_for(Clock::duration duration) {
  WaitStatus status = wait_for(duration, [] { return false; });
  return status == WaitStatus::cancelled ? WaitStatus::cancelled : WaitStatus::timed_out;
}

WaitStatus ControlBlock::wait_while_paused() {
  if (is_cancelled()) return WaitStatus::cancelled;
  if (!is_paused()) return WaitStatus::ready;
  return wait_until(Clock::time_point::max(), [this] { return !is_paused(); });
}

}  // namespace runtime
