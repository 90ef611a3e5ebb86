#pragma once
/// A background discovery cache: rows found by a slow enumerator (portable devices, network computers),
/// read at once by listings and refreshed on a thread of its own when they are older than the freshness
/// limit. A reader never waits for a refresh: the first read after start answers no rows, and a later one
/// answers what the refresh found.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/poison_lock.h"

namespace router {

/// The clock the caches measure freshness by: monotonic, so a change of the wall clock neither freezes a
/// cache nor forces refreshes.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

template <class Row>
class DiscoveryCache {
 public:
  /// Runs on the refresh thread; blocking is expected. Its rows replace the cache whole.
  using Enumerate = std::function<std::vector<Row>()>;

  /// `refreshed` (may be empty) is called on the refresh thread after each refresh stored its rows.
  DiscoveryCache(std::chrono::steady_clock::duration freshness, Enumerate enumerate, SteadyClock clock,
                 std::function<void()> refreshed = {})
      : state_(std::make_shared<State>()) {
    state_->freshness = freshness;
    state_->enumerate = std::move(enumerate);
    state_->clock = clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); });
    state_->refreshed = std::move(refreshed);
  }

  DiscoveryCache(const DiscoveryCache&) = delete;
  DiscoveryCache& operator=(const DiscoveryCache&) = delete;

  /// A refresh that has finished is joined; one still running keeps the cache state alive through its own
  /// reference and ends on its own, so destruction never waits for a slow enumerator.
  ~DiscoveryCache() {
    std::lock_guard worker_lock(state_->worker_mutex);
    if (!state_->worker.joinable()) return;
    if (state_->running.load()) {
      state_->worker.detach();
    } else {
      state_->worker.join();
    }
  }

  /// The cached rows, at once. A cache with no rows yet, or whose rows are older than the freshness limit
  /// (exactly the limit is still fresh), or whose lock was poisoned, starts one refresh unless one runs.
  std::vector<Row> read() {
    std::vector<Row> rows;
    bool stale = true;
    {
      auto guard = state_->lock.lock();
      if (!guard.poisoned()) {
        rows = state_->rows;
        stale = !state_->time || state_->clock() - *state_->time > state_->freshness;
      }
    }
    if (stale) start_refresh();
    return rows;
  }

  /// Waits until no refresh runs; false after `timeout`.
  bool wait_idle(std::chrono::steady_clock::duration timeout) {
    std::unique_lock idle_lock(state_->idle_mutex);
    return state_->idle.wait_for(idle_lock, timeout, [&] { return !state_->running.load(); });
  }

 private:
  struct State {
    runtime::PoisonLock lock;
    std::optional<std::chrono::steady_clock::time_point> time;
    std::vector<Row> rows;
    std::chrono::steady_clock::duration freshness{};
    Enumerate enumerate;
    SteadyClock clock;
    std::function<void()> refreshed;
    std::atomic<bool> running{false};
    std::mutex idle_mutex;
    std::condition_variable idle;
    std::mutex worker_mutex;
    std::thread worker;
  };

  static void refresh(const std::shared_ptr<State>& state) {
    std::vector<Row> rows;
    try {
      rows = state->enumerate();
    } catch (...) {
      rows.clear();  // a failed enumeration yields no rows
    }
    {
      auto guard = state->lock.lock();
      if (!guard.poisoned()) {
        state->rows = std::move(rows);
        state->time = state->clock();
      }
    }
    if (state->refreshed) state->refreshed();
    {
      std::lock_guard idle_lock(state->idle_mutex);
      state->running.store(false);
    }
    state->idle.notify_all();
  }

  void start_refresh() {
    if (state_->running.exchange(true)) return;
    std::lock_guard worker_lock(state_->worker_mutex);
    // The previous refresh cleared the flag as its last step, so joining it waits only for its exit.
    if (state_->worker.joinable()) state_->worker.join();
    try {
      state_->worker = std::thread([state = state_] { refresh(state); });
    } catch (const std::system_error&) {
      // Without this the cache would never refresh again.
      std::lock_guard idle_lock(state_->idle_mutex);
      state_->running.store(false);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace router
