#pragma once
/// "Race a step against a watcher": run a blocking step (a read, a write, a stat on a server that may
/// hang) on the elastic pool while the caller waits for whichever comes first, the step's result or the
/// watcher's stop token (an operation's cancel). The caller is answered at once when the watcher fires;
/// the step cannot be interrupted and runs on to its end, in the background, whenever that is.
///
/// Because the step outlives the call, everything it touches must be owned by the step itself: capture
/// buffers, streams and connections by shared pointer or by value, never by reference to the caller's
/// stack. Its result is dropped when it comes too late.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "runtime/pool.h"

namespace runtime {

namespace race_detail {

template <class R>
struct Slot {
  std::mutex mutex;
  std::condition_variable_any done;
  std::optional<R> result;
  std::exception_ptr failure;
  bool finished = false;
};

}  // namespace race_detail

/// Runs `step` on `pool` and waits for it or for `watcher`. Gives the step's result, or nothing when the
/// watcher was raised first. A watcher raised by the time the caller looks wins even if the step has also
/// finished (cancel wins ties), and a watcher already raised at the call still starts no step. An exception
/// from a step that finished first is rethrown here. The pool type is the elastic one on purpose: a step
/// stuck for good must not take a thread of the bounded pool.
template <class F>
auto race(ElasticPool& pool, std::stop_token watcher, F step) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "a raced step gives a value");
  if (watcher.stop_requested()) return std::nullopt;

  auto slot = std::make_shared<race_detail::Slot<R>>();
  // The job holds the slot and the step; the caller may be gone when it ends.
  bool queued = pool.post([slot, step = std::move(step)]() mutable {
    std::optional<R> result;
    std::exception_ptr failure;
    try {
      result.emplace(step());
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(slot->mutex);
      slot->result = std::move(result);
      slot->failure = failure;
      slot->finished = true;
    }
    slot->done.notify_all();
  });
  if (!queued) throw std::logic_error("race: the pool is shut down");

  std::unique_lock lock(slot->mutex);
  slot->done.wait(lock, watcher, [&] { return slot->finished; });
  if (watcher.stop_requested()) return std::nullopt;
  if (slot->failure) std::rethrow_exception(slot->failure);
  return std::move(slot->result);
}

}  // namespace runtime
