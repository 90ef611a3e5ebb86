#pragma once
/// Collects what the watcher delivers, for tests that wait for it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace watcher_test {

template <class T>
class Recorder {
 public:
  void add(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    arrived_.notify_all();
  }

  /// Waits until at least `count` items arrived (at most `limit`); gives all items so far.
  std::vector<T> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return items_.size() >= count; });
    return items_;
  }

  /// Waits until `done(items)` holds (at most `limit`); gives all items so far.
  template <class Done>
  std::vector<T> wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return done(items_); });
    return items_;
  }

  std::vector<T> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<T> items_;
};

}  // namespace watcher_test
