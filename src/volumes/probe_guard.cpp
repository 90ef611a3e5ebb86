/*
 * Runs at most one probe per key on the elastic pool and lets several callers wait for its answer,
 * each until its own deadline. A registry maps a running key to its slot; a caller that finds the
 * key there shares that slot. The job takes its key out of the registry first and only then
 * publishes the answer through the slot.
 */
#include "volumes/probe_guard.h"

#include <stdexcept>

namespace volumes {

struct ProbeGuard::Pending::Slot {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::optional<os::DiskSpace> answer;
};

struct ProbeGuard::Registry {
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Pending::Slot>> running;
};

std::optional<os::DiskSpace> ProbeGuard::Pending::wait(Clock::time_point deadline) const {
  std::unique_lock lock(slot_->mutex);
  // The predicate is checked before sleeping, so an answer already there is returned even when the
  // deadline has passed.
  if (!slot_->done_changed.wait_until(lock, deadline, [&] { return slot_->done; })) return std::nullopt;
  return slot_->answer;
}

ProbeGuard::ProbeGuard(runtime::ElasticPool& pool) : pool_(pool), registry_(std::make_shared<Registry>()) {}

ProbeGuard::Pending ProbeGuard::start(const std::string& key, Step step) {
  Pending pending;
  {
    std::lock_guard lock(registry_->mutex);
    auto found = registry_->running.find(key);
    if (found != registry_->running.end()) {
      pending.slot_ = found->second;
      return pending;
    }
    pending.slot_ = std::make_shared<Pending::Slot>();
    registry_->running.emplace(key, pending.slot_);
  }
  // The job owns everything it touches: it may end long after every caller has given up.
  bool queued = pool_.post([registry = registry_, slot = pending.slot_, key, step = std::move(step)] {
    std::optional<os::DiskSpace> answer;
    try {
      answer = step();
    } catch (...) {
      // A failed probe answers nothing, like a failed system call.
    }
    {
      // Were the key removed after the answer, a caller starting a new probe could join this
      // finished slot and get an old answer.
      std::lock_guard lock(registry->mutex);
      registry->running.erase(key);
    }
    {
      std::lock_guard lock(slot->mutex);
      slot->answer = answer;
      slot->done = true;
    }
    slot->done_changed.notify_all();
  });
  // No job will finish this slot, so it is marked done without an answer; callers who joined
  // meanwhile return at once instead of waiting out their deadlines.
  if (!queued) {
    std::lock_guard lock(registry_->mutex);
    registry_->running.erase(key);
    std::lock_guard slot_lock(pending.slot_->mutex);
    pending.slot_->done = true;
  }
  return pending;
}

std::size_t ProbeGuard::in_flight() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->running.size();
}

}  // namespace volumes
