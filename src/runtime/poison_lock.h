#pragma once
/// A mutex that remembers a failure inside: when a holder's guard is destroyed while an exception unwinds,
/// the data the lock protects may be half-updated, and the lock is marked poisoned for good. Later holders
/// still get the lock and learn of the poisoning through the guard, and each use decides (the message
/// for it is `kPoisonedLockMessage`).

#include <atomic>
#include <mutex>

namespace runtime {

/// The user-facing message for an operation refused because its lock is poisoned.
inline constexpr const char* kPoisonedLockMessage = "poisoned lock: another task failed inside";

class PoisonLock {
 public:
  /// Holds the lock until destroyed. Move-only.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)), owner_(other.owner_), exceptions_at_lock_(other.exceptions_at_lock_),
          poisoned_at_lock_(other.poisoned_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    /// Marks the lock poisoned when an exception that began after `lock()` is unwinding through here.
    ~Guard();

    /// True when a holder before this one failed inside (the state may be inconsistent).
    bool poisoned() const noexcept { return poisoned_at_lock_; }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock& owner);

    std::unique_lock<std::mutex> lock_;
    PoisonLock* owner_;
    int exceptions_at_lock_;
    bool poisoned_at_lock_;
  };

  PoisonLock() = default;
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  /// Waits for the lock; it is taken whether poisoned or not.
  [[nodiscard]] Guard lock() { return Guard(*this); }

  /// True once a holder failed inside. Takes no lock, so a holder may ask too.
  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace runtime
