#pragma once
/// A first-in first-out counting semaphore: a fixed number of permits, handed to waiters in the order they
/// asked, never to a later caller while an earlier one waits. A waiter gives up as soon as its stop token
/// is raised, and then holds nothing and takes no turn from those behind it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace runtime {

class FifoSemaphore {
  struct State;

 public:
  /// One held permit, given back when destroyed. Move-only; it keeps the semaphore's state alive, so it may
  /// outlive the semaphore object.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit();

   private:
    friend class FifoSemaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit FifoSemaphore(std::size_t permits);
  FifoSemaphore(const FifoSemaphore&) = delete;
  FifoSemaphore& operator=(const FifoSemaphore&) = delete;

  /// Waits for a permit behind every caller that asked before; nothing once `cancel` is raised (a raised
  /// token wins over a permit that comes at the same moment).
  [[nodiscard]] std::optional<Permit> acquire(std::stop_token cancel);

  /// Permits not held now.
  std::size_t available() const;
  /// Callers waiting now.
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace runtime
