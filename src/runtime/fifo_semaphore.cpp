/*
 * A count of free permits and a queue of tickets share one mutex. A waiter proceeds when its
 * ticket is at the front and a permit is free. Destroying a permit raises the count and wakes all
 * waiters to test again.
 */
#include "runtime/fifo_semaphore.h"

#include <algorithm>
#include <chrono>

#include "runtime/control.h"

namespace runtime {

struct FifoSemaphore::State {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t available = 0;
  std::uint64_t next_ticket = 0;
  std::deque<std::uint64_t> queue;  // tickets of the waiters, oldest first
};

FifoSemaphore::Permit::~Permit() {
  // A moved-from permit has no state, so each permit is given back once.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->available;
  }
  state_->changed.notify_all();
}

FifoSemaphore::FifoSemaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->available = permits;
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::acquire(std::stop_token cancel) {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t ticket = state_->next_ticket++;
  state_->queue.push_back(ticket);
  const WaitStatus status =
      cancellable_wait(state_->changed, lock, cancel, std::chrono::steady_clock::time_point::max(),
                       [&] { return state_->available > 0 && state_->queue.front() == ticket; });
  if (status != WaitStatus::ready) {
    // Only its own caller removes a ticket, so the search finds it.
    state_->queue.erase(std::find(state_->queue.begin(), state_->queue.end(), ticket));
    lock.unlock();
    // The next in line may be able to go now that this waiter left the queue.
    state_->changed.notify_all();
    return std::nullopt;
  }
  state_->queue.pop_front();
  --state_->available;
  // With two permits free, the second waiter may have woken too early, seen another ticket in
  // front and slept again; this wakes it.
  const bool more = state_->available > 0 && !state_->queue.empty();
  lock.unlock();
  if (more) state_->changed.notify_all();
  return Permit(state_);
}

std::size_t FifoSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t FifoSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace runtime
