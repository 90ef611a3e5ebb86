#pragma once
/// Thread pools: the elastic task pool that command tasks run on, and the bounded blocking pool for short
/// blocking helpers (file system calls, archives, stores, the credential store).

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace runtime {

/// The shared core of both pools: a queue of jobs served by worker threads that are started on demand,
/// up to a maximum, and that retire after a spell of idleness.
class WorkerPool {
 public:
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  /// Runs `shutdown()`.
  ~WorkerPool();

  /// Queues `job` and returns a future of its result; an exception it throws is stored in the future.
  /// After `shutdown()` the job is dropped and the future reports `std::future_errc::broken_promise`.
  template <class F>
  auto submit(F job) -> std::future<std::invoke_result_t<F&>>;

  /// Queues `job`, which must not throw. Returns false (and drops the job) after `shutdown()`.
  bool post(std::function<void()> job);

  /// Refuses new jobs, lets the queued and running ones finish, and joins every thread. Blocks as long as
  /// a job runs. Idempotent. Must not be called from one of the pool's own jobs.
  void shutdown();

  /// Threads alive now (running a job or idle).
  std::size_t thread_count() const;

 protected:
  struct Options {
    std::size_t max_threads;
    std::chrono::milliseconds idle_timeout;  ///< an idle thread retires after this; max() keeps it
  };
  explicit WorkerPool(Options options);

 private:
  class State;
  std::unique_ptr<State> state_;
};

/// The task pool for command tasks. A job may hold its thread for minutes (a long copy, a step stuck in a
/// system call), so the pool never makes a new job wait for a busy thread: it starts another thread
/// whenever no idle one is left. Idle threads retire after `idle_timeout`.
class ElasticPool : public WorkerPool {
 public:
  explicit ElasticPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
};

/// The blocking pool: at most `threads` threads (at least 1), started on demand and kept; jobs beyond that
/// wait in a first-in first-out queue. For short blocking calls only: a step that can hang (a network
/// mount) belongs on the elastic pool, or a few hangs would take every thread.
class BlockingPool : public WorkerPool {
 public:
  explicit BlockingPool(std::size_t threads);
};

/// The process's pools, created on first use and never destroyed (threads still stuck in a system call at
/// exit must not hold the exit up). Library code takes a pool by reference; only the program's top
/// level reaches for these.
ElasticPool& task_pool();
/// Sized max(8, 2 x hardware threads).
BlockingPool& blocking_pool();

template <class F>
auto WorkerPool::submit(F job) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // std::function needs a copyable callable; the shared pointer makes a move-only task copyable.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
  std::future<R> result = task->get_future();
  post([task] { (*task)(); });
  return result;
}

}  // namespace runtime
