#include "runtime/poison_lock.h"

#include <exception>

namespace runtime {

PoisonLock::Guard::Guard(PoisonLock& owner)
    : lock_(owner.mutex_),
      owner_(&owner),
      exceptions_at_lock_(std::uncaught_exceptions()),
      poisoned_at_lock_(owner.poisoned_.load(std::memory_order_acquire)) {}

PoisonLock::Guard::~Guard() {
  // More exceptions in flight than when the lock was taken: this holder's work was cut short.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
    owner_->poisoned_.store(true, std::memory_order_release);
  }
}

}  // namespace runtime
