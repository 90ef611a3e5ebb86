#pragma once
/// A first-in first-out lock: waiters get the lock in the order they asked for it, which `std::mutex` does
/// not promise. For locks held across long waits by many callers (the single write slot, the undo history,
/// the connect lock), where a caller must never be overtaken indefinitely.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>

namespace runtime {

class FifoLock {
 public:
  /// Holds the lock until destroyed or `unlock()`ed. Move-only.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { unlock(); }

    /// Releases the lock early; idempotent.
    void unlock() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->release();
    }

   private:
    friend class FifoLock;
    explicit Guard(FifoLock* lock) : lock_(lock) {}
    FifoLock* lock_;
  };

  FifoLock() = default;
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  /// Waits for the lock, behind every caller that asked before.
  [[nodiscard]] Guard lock();

  /// As `lock()`, but gives up as soon as `cancel` is raised, and then holds nothing and takes no turn
  /// from those queued behind. A raised token wins over a turn that comes at the same moment. Nothing when
  /// cancelled.
  [[nodiscard]] std::optional<Guard> lock(std::stop_token cancel);

  /// Callers queued for the lock now, the holder not counted.
  std::size_t waiting() const;

 private:
  void release();
  // Advances `serving_` past the tickets whose holders gave up. Mutex held.
  void skip_abandoned();

  mutable std::mutex mutex_;
  std::condition_variable_any turn_;
  std::uint64_t next_ = 0;     // the ticket the next caller draws
  std::uint64_t serving_ = 0;  // the ticket that holds, or may take, the lock
  std::set<std::uint64_t> abandoned_;
  std::size_t waiting_ = 0;
};

}  // namespace runtime
