/*
 * Hands a window's saved terminals over through two separately locked maps: one is emptied when
 * the interface collects it, the other is replaced by reports and read as a copy.
 */
#include "session/sessions.h"

#include <utility>

namespace session {

void Sessions::install_terminals(TerminalMap terminals) {
  {
    // The inner scope releases this lock before the next is taken, and the copy leaves `terminals`
    // intact for the move below.
    auto guard = restored_mutex_.lock();
    restored_terminals_ = terminals;
  }
  auto guard = latest_mutex_.lock();
  latest_terminals_ = std::move(terminals);
}

base::Result<TerminalMap> Sessions::take_restored_terminals() {
  auto guard = restored_mutex_.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  // A fresh map, so the next one does not keep the old one's buckets.
  TerminalMap taken;
  taken.swap(restored_terminals_);
  return taken;
}

base::Status Sessions::set_latest_terminals(TerminalMap terminals) {
  auto guard = latest_mutex_.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  latest_terminals_ = std::move(terminals);
  return {};
}

TerminalMap Sessions::latest_terminals() {
  auto guard = latest_mutex_.lock();
  return latest_terminals_;
}

}  // namespace session
