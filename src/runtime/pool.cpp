#include "runtime/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/processors.h"

namespace runtime {

class WorkerPool::State {
 public:
  explicit State(Options options) : options_(options) {}

  bool post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    // Every idle thread takes one job when it wakes, so a new thread is needed exactly when the queue holds
    // more jobs than there are idle threads to take them.
    if (queue_.size() > idle_ && live_ < options_.max_threads) {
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
    wake_.notify_one();
    return true;
  }

  void shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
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
      if (!queue_.empty()) {
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // the job's captures die outside the lock
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      bool woken = true;
      if (options_.idle_timeout == std::chrono::milliseconds::max()) {
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      } else {
        woken = wake_.wait_for(lock, options_.idle_timeout, [this] { return !queue_.empty() || stopping_; });
      }
      --idle_;
      if (!woken) break;  // idle for the whole timeout, and the queue is still empty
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

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_retired_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;   // running or idle
  std::list<std::thread> finished_;  // out of their loop, not yet joined
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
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
