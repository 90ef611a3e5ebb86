#include "runtime/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/processors.h"

namespace runtime {

class WorkerPool::State {
 public:
  explicit State(Options options) : options_(options) {}

  bool post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    if (!idle_.empty()) {
      // The thread that went idle last takes the job: recurring work stays on the threads it ran on lately,
      // whose allocator arenas already hold what it frees, and the threads it no longer needs stay idle and
      // retire. Handed to each idle thread in turn, a recurring large job (a large folder listed again)
      // would leave its freed memory resident in every one of their arenas, a little more each time.
      Idler* idler = idle_.back();
      idle_.pop_back();
      idler->job = std::move(job);
      idler->handed = true;
      idler->wake.notify_one();
      return true;
    }
    queue_.push_back(std::move(job));
    // No thread is idle: a new one is needed for this job, up to the maximum.
    if (live_ < options_.max_threads) {
      reap_finished();
      try {
        start_thread();
      } catch (const std::system_error&) {
        // Out of threads: the job waits for a running thread, unless there is none to take it.
        if (live_ == 0) {
          queue_.pop_back();
          throw;
        }
      }
    }
    return true;
  }

  void shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (Idler* idler : idle_) idler->wake.notify_one();
    all_retired_.wait(lock, [this] { return live_ == 0; });
    reap_finished();
  }

  std::size_t thread_count() const {
    std::lock_guard lock(mutex_);
    return live_;
  }

 private:
  void start_thread() {
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    try {
      *self = std::thread([this, self] { run(self); });
    } catch (...) {
      threads_.erase(self);
      throw;
    }
    ++live_;
  }

  void run(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::function<void()> job;
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
      } else {
        if (stopping_) break;
        Idler idler;
        idle_.push_back(&idler);
        auto woken = [&] { return idler.handed || stopping_; };
        bool in_time = true;
        if (options_.idle_timeout == std::chrono::milliseconds::max()) {
          idler.wake.wait(lock, woken);
        } else {
          in_time = idler.wake.wait_for(lock, options_.idle_timeout, woken);
        }
        if (!idler.handed) {
          // Stopping, or idle for the whole timeout: no job was handed to this thread.
          idle_.erase(std::find(idle_.begin(), idle_.end(), &idler));
          if (stopping_ || !in_time) break;
          continue;
        }
        job = std::move(idler.job);
      }
      lock.unlock();
      job();
      job = nullptr;  // the job's captures die outside the lock
      lock.lock();
    }
    // A thread cannot join itself: it parks its handle for the next start or the shutdown to join.
    finished_.splice(finished_.end(), threads_, self);
    --live_;
    if (live_ == 0) all_retired_.notify_all();
  }

  // Joins the threads that have left their loop. Called with the mutex held: a parked thread released the
  // mutex for the last time when it parked, so it needs nothing more to end.
  void reap_finished() {
    for (std::thread& thread : finished_) thread.join();
    finished_.clear();
  }

  /// An idle thread, waiting on its own condition for a job handed to it.
  struct Idler {
    std::condition_variable wake;
    std::function<void()> job;  // under mutex_
    bool handed = false;        // under mutex_
  };

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable all_retired_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;   // running or idle
  std::list<std::thread> finished_;  // out of their loop, not yet joined
  std::vector<Idler*> idle_;         // the idle threads, the one idle since last at the back
  std::size_t live_ = 0;
  bool stopping_ = false;
};

WorkerPool::WorkerPool(Options options) : state_(std::make_unique<State>(options)) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(std::function<void()> job) { return state_->post(std::move(job)); }

void WorkerPool::shutdown() { state_->shutdown(); }

std::size_t WorkerPool::thread_count() const { return state_->thread_count(); }

ElasticPool::ElasticPool(std::chrono::milliseconds idle_timeout)
    : WorkerPool(Options{static_cast<std::size_t>(-1), idle_timeout}) {}

BlockingPool::BlockingPool(std::size_t threads)
    : WorkerPool(Options{std::max<std::size_t>(threads, 1), std::chrono::milliseconds::max()}) {}

ElasticPool& task_pool() {
  static ElasticPool* pool = new ElasticPool();
  return *pool;
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool =
      new BlockingPool(std::max<std::size_t>(8, 2 * static_cast<std::size_t>(base::usable_processors())));
  return *pool;
}

}  // namespace runtime
