#pragma once
/// A notification source that the test feeds by hand: lost notifications, floods and failures that the
/// kernel would only give under load.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "os/inotify.h"

namespace watcher_test {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<base::Result<std::vector<os::FolderEvent>>> queue;
  std::map<std::string, int> watches;
  std::map<std::string, std::string> aliases;  // a second path of the same folder
  std::map<std::string, int> adds;             // watches set by path, each call counted
  int next_watch = 1;
  bool interrupted = false;
};

class FakeEventSource final : public os::FolderEventSource {
 public:
  /// What the test keeps after the watcher took the source.
  class Feed {
   public:
    /// The watch id of `folder`; -1 when it is not watched.
    int watch_of(const std::string& folder) const {
      std::lock_guard lock(shared_->mutex);
      auto it = shared_->watches.find(folder);
      return it == shared_->watches.end() ? -1 : it->second;
    }
    /// How many times a watch was set on `folder`.
    int adds_of(const std::string& folder) const {
      std::lock_guard lock(shared_->mutex);
      auto it = shared_->adds.find(folder);
      return it == shared_->adds.end() ? 0 : it->second;
    }
    /// Makes `path` reach the same folder as `folder`, as a symbolic link would.
    void alias(const std::string& path, const std::string& folder) {
      std::lock_guard lock(shared_->mutex);
      shared_->aliases[path] = folder;
    }
    void push(std::vector<os::FolderEvent> events) { push_result(std::move(events)); }
    void fail() { push_result(base::fail(base::ErrorKind::other, "read failed")); }

   private:
    friend class FakeEventSource;
    void push_result(base::Result<std::vector<os::FolderEvent>> result) {
      {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(result));
      }
      shared_->changed.notify_all();
    }
    std::shared_ptr<Shared> shared_;
  };

  FakeEventSource() : shared_(std::make_shared<Shared>()) {}

  Feed feed() const {
    Feed feed;
    feed.shared_ = shared_;
    return feed;
  }

  base::Result<int> add_watch(const std::string& folder) override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->adds[folder];
    auto alias = shared_->aliases.find(folder);
    const std::string& target = alias == shared_->aliases.end() ? folder : alias->second;
    auto [it, added] = shared_->watches.emplace(target, shared_->next_watch);
    if (added) ++shared_->next_watch;
    return it->second;
  }

  void remove_watch(int watch) override {
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->watches, [&](const auto& entry) { return entry.second == watch; });
  }

  base::Result<std::optional<std::vector<os::FolderEvent>>> next_events() override {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->interrupted || !shared_->queue.empty(); });
    if (shared_->interrupted) return std::optional<std::vector<os::FolderEvent>>();
    auto next = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    if (!next) return base::fail(std::move(next.error()));
    return std::optional(std::move(*next));
  }

  void interrupt() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->interrupted = true;
    }
    shared_->changed.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace watcher_test
