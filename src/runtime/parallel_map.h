#pragma once
/// A parallel map with a limit: apply a function to every item with at most `limit` calls running at once.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "runtime/pool.h"

namespace runtime {

namespace parallel_map_detail {

struct Progress {
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t next = 0;     // the next item to start
  std::size_t running = 0;  // workers still in their loop
  std::exception_ptr failure;
};

}  // namespace parallel_map_detail

/// Calls `f(item)` for every item on `pool`, at most `limit` at once (0 counts as 1), and gives the results
/// in the order of `items`. `f` is called from several threads at once.
///
/// Once `cancel` is raised no further call starts; the answer is then the cancelled error, also when the
/// last call finished at the same moment (cancel wins ties). A call in progress is not interrupted:
/// `parallel_map` returns only after every started call has ended, so `f` and `items` may live on the
/// caller's stack, and `f` should watch `cancel` itself when a call can take long. The first exception
/// from `f` stops further calls and is rethrown once the running ones have ended.
template <class T, class F>
auto parallel_map(ElasticPool& pool, const std::vector<T>& items, std::size_t limit, F f,
                  std::stop_token cancel = {})
    -> base::Result<std::vector<std::invoke_result_t<F&, const T&>>> {
  using R = std::invoke_result_t<F&, const T&>;
  static_assert(!std::is_void_v<R>, "a mapped function gives a value");

  std::vector<std::optional<R>> slots(items.size());
  auto progress = std::make_shared<parallel_map_detail::Progress>();
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), items.size());

  // Each worker takes the next unstarted item until none is left, so at most `workers` calls run at once.
  auto work = [&items, &slots, &f, cancel, progress] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(progress->mutex);
        if (progress->failure || cancel.stop_requested() || progress->next == items.size()) break;
        index = progress->next++;
      }
      try {
        slots[index].emplace(f(items[index]));
      } catch (...) {
        std::lock_guard lock(progress->mutex);
        if (!progress->failure) progress->failure = std::current_exception();
      }
    }
    // The caller may return as soon as `running` reaches 0, so the notify happens under the lock, and
    // nothing of the caller's is touched after it.
    std::lock_guard lock(progress->mutex);
    if (--progress->running == 0) progress->all_done.notify_all();
  };

  {
    std::lock_guard lock(progress->mutex);
    progress->running = workers;
  }
  // Workers that did start refer to this frame: on a failure to start the rest, wait for those first.
  auto wait_for_workers = [&progress](std::size_t not_started) {
    std::unique_lock lock(progress->mutex);
    progress->running -= not_started;
    progress->all_done.wait(lock, [&] { return progress->running == 0; });
  };
  for (std::size_t started = 0; started < workers; ++started) {
    bool posted;
    try {
      posted = pool.post(work);
    } catch (...) {
      wait_for_workers(workers - started);
      throw;
    }
    if (!posted) {
      wait_for_workers(workers - started);
      throw std::logic_error("parallel_map: the pool is shut down");
    }
  }
  wait_for_workers(0);
  if (progress->failure) std::rethrow_exception(progress->failure);
  if (cancel.stop_requested()) return base::cancelled();

  std::vector<R> results;
  results.reserve(slots.size());
  for (std::optional<R>& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace runtime
