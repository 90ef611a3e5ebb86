#pragma once
/// The open server connections the router keeps between calls: one map per kind of server, keyed by the
/// exact text of the host, account or connection id. What the router reads of each kind of session is the
/// contract of vfs/sessions.h.
///
/// A lookup hands out a new shared reference, so a session removed from its map while an operation runs
/// lives on until that operation ends. Each map has its own short-held lock; no code holds two at once,
/// and no session is ever called while a map lock is held.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "runtime/poison_lock.h"
#include "vfs/sessions.h"

namespace router {

/// (key, session) pairs copied from a map, sorted by key in byte order.
template <class Session>
using SessionSnapshot = std::vector<std::pair<std::string, std::shared_ptr<Session>>>;

/// A lock-guarded map from key text (compared byte for byte) to a shared session.
template <class Session>
class SessionMap {
 public:
  /// Stores `session` under `key`, replacing what was there.
  void put(std::string key, std::shared_ptr<Session> session) {
    auto guard = lock_.lock();
    sessions_.insert_or_assign(std::move(key), std::move(session));
  }

  /// Stores `session` under `key` and answers the session it replaced (null when none), which the caller
  /// releases outside the lock. A poisoned lock fails and leaves the map untouched.
  base::Result<std::shared_ptr<Session>> exchange(std::string key, std::shared_ptr<Session> session) {
    auto guard = lock_.lock();
    if (guard.poisoned()) return base::fail(base::ErrorKind::other, runtime::kPoisonedLockMessage);
    std::shared_ptr<Session>& slot = sessions_[std::move(key)];
    std::swap(slot, session);
    return session;
  }

  /// The session under `key` (null when absent), or the poisoned-lock failure.
  base::Result<std::shared_ptr<Session>> get(const std::string& key) const {
    auto guard = lock_.lock();
    if (guard.poisoned()) return base::fail(base::ErrorKind::other, runtime::kPoisonedLockMessage);
    const auto found = sessions_.find(key);
    return found == sessions_.end() ? nullptr : found->second;
  }

  /// Removes and answers the session under `key` (null when absent), or the poisoned-lock failure, in which
  /// case the map is left untouched.
  base::Result<std::shared_ptr<Session>> remove(const std::string& key) {
    auto guard = lock_.lock();
    if (guard.poisoned()) return base::fail(base::ErrorKind::other, runtime::kPoisonedLockMessage);
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return std::shared_ptr<Session>();
    std::shared_ptr<Session> removed = std::move(found->second);
    sessions_.erase(found);
    return removed;
  }

  /// Every entry, sorted by key; empty when the lock is poisoned. The sort runs after the lock is released.
  SessionSnapshot<Session> snapshot() const {
    SessionSnapshot<Session> entries;
    {
      auto guard = lock_.lock();
      if (guard.poisoned()) return entries;
      entries.assign(sessions_.begin(), sessions_.end());
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
  }

 private:
  mutable runtime::PoisonLock lock_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
};

template <class Session>
base::Result<std::shared_ptr<Session>> session_map_get(const SessionMap<Session>& map, const std::string& key) {
  return map.get(key);
}

template <class Session>
base::Result<std::shared_ptr<Session>> session_map_remove(SessionMap<Session>& map, const std::string& key) {
  return map.remove(key);
}

template <class Session>
SessionSnapshot<Session> snapshot_sessions(const SessionMap<Session>& map) {
  return map.snapshot();
}

}  // namespace router
