/*
 * Throttles a reader in two stages: the pacing only computes a delay the caller must sleep, then
 * `admit` blocks until acknowledgements make room or the flow closes.
 */
#include "terminal/output_flow.h"

#include <algorithm>

namespace terminal {

PacingClock::duration OutputPacing::next_chunk(PacingClock::time_point now) {
  const PacingClock::time_point limit = now + kPacingSlack;
  const PacingClock::duration excess = clock_ > limit ? clock_ - limit : PacingClock::duration::zero();
  // Idle time earns no credit: a clock behind `now` restarts from `now`.
  clock_ = std::max(clock_, now) + kPacingStep;
  return excess;
}

bool OutputFlow::admit(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return unacknowledged_ < kAcknowledgementWindow || closed_; });
  if (closed_) return false;
  unacknowledged_ += bytes;
  return true;
}

void OutputFlow::acknowledge(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // Unsigned, so clamped: acknowledging 10 with 4 outstanding gives 0, not a wrapped huge count
    // that would block `admit`.
    unacknowledged_ -= std::min(bytes, unacknowledged_);
  }
  changed_.notify_all();
}

void OutputFlow::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::uint64_t OutputFlow::unacknowledged() const {
  std::lock_guard lock(mutex_);
  return unacknowledged_;
}

}  // namespace terminal
