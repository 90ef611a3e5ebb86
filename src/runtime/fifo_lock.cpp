/*
 * Callers draw numbered tickets under one mutex and sleep until the serving number reaches theirs.
 * Releasing a guard moves that number on by one. A caller that gives up early leaves its ticket in
 * a set, which every advance then steps over.
 */
#include "runtime/fifo_lock.h"

namespace runtime {

FifoLock::Guard FifoLock::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_++;
  ++waiting_;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  --waiting_;
  return Guard(this);
}

std::optional<FifoLock::Guard> FifoLock::lock(std::stop_token cancel) {
  std::unique_lock lock(mutex_);
  if (cancel.stop_requested()) return std::nullopt;
  const std::uint64_t ticket = next_++;
  ++waiting_;
  turn_.wait(lock, cancel, [&] { return serving_ == ticket; });
  --waiting_;
  if (!cancel.stop_requested()) return Guard(this);
  if (serving_ == ticket) {
    // The turn came with the cancel: pass it straight on.
    ++serving_;
    skip_abandoned();
    lock.unlock();
    turn_.notify_all();
  } else {
    // If 3 is being served and ticket 4 gives up, the next release moves to 4 and the skip to 5.
    abandoned_.insert(ticket);
  }
  return std::nullopt;
}

std::size_t FifoLock::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void FifoLock::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
    skip_abandoned();
  }
  // Every waiter waits for its own ticket, so all must look.
  turn_.notify_all();
}

void FifoLock::skip_abandoned() {
  while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
    abandoned_.erase(abandoned_.begin());
    ++serving_;
  }
}

}  // namespace runtime
