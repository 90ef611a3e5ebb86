#include "watcher/folder_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/path_segments.h"
#include "base/unicode.h"
#include "os/system_path.h"

namespace watcher {
namespace {

using Clock = std::chrono::steady_clock;

// Paths are recorded in the form listings show them, so that a refresh finds the entry it re-reads.
std::string child_path(const std::string& folder, const std::string& name) {
  return base::child_path(folder, base::to_display_utf8(name));
}

}  // namespace

class FolderWatcher::State {
 public:
  State(std::unique_ptr<os::FolderEventSource> source, std::chrono::milliseconds debounce,
        std::shared_ptr<volumes::WatchState> changes, ChangeCallback callback)
      : source_(std::move(source)), debounce_(debounce), changes_(std::move(changes)), callback_(std::move(callback)) {}

  void start() {
    receiver_ = std::thread([this] { receive(); });
    debouncer_ = std::thread([this] { debounce(); });
  }

  ~State() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    pending_ready_.notify_all();
    source_->interrupt();
    if (receiver_.joinable()) receiver_.join();
    if (debouncer_.joinable()) debouncer_.join();
    // Nothing is recorded from now on: no folder may go on claiming "no changes".
    changes_->watch({});
  }

  void watch_folders(const std::vector<std::string>& folders) {
    std::set<std::string> wanted(folders.begin(), folders.end());
    std::lock_guard lock(mutex_);
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      detach(it->first, it->second);
      it = folders_.erase(it);
    }
    // The lock is held across each add so that notifications of a new watch are filed only once the watch is
    // known: the receiving thread waits for the lock before it looks the watch up.
    std::set<std::string> unwatched;
    for (const std::string& folder : wanted) {
      int& watch = folders_.try_emplace(folder, -1).first->second;
      // A shown folder that cannot be told apart from another is never watched: its watch could report
      // another folder's changes.
      if (watch < 0 && !broken_ && os::check_shown_names(folder)) {
        if (auto added = source_->add_watch(folder)) {
          watch = *added;
          watches_[*added].push_back(folder);
        }
      }
      if (watch < 0) unwatched.insert(folder);
    }
    // Still under the lock: the change sets learn of the new watches before any of their events is filed.
    changes_->watch(folders, unwatched);
  }

 private:
  void detach(const std::string& folder, int watch) {
    if (watch < 0) return;
    auto it = watches_.find(watch);
    if (it == watches_.end()) return;
    std::erase(it->second, folder);
    if (it->second.empty()) {
      source_->remove_watch(watch);
      watches_.erase(it);
    }
  }

  void receive() {
    for (;;) {
      auto events = source_->next_events();
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (!events) {
        // Notifications may have been lost and no more will come: every folder stays unknown for good.
        broken_ = true;
        changes_->raise_unknown();
        for (auto& [folder, watch] : folders_) {
          if (watch >= 0) source_->remove_watch(watch);
          watch = -1;
          changes_->lose(folder);
          add_pending(folder);
        }
        watches_.clear();
        pending_ready_.notify_all();
        return;
      }
      if (!*events) return;
      for (const os::FolderEvent& event : **events) file_event(event);
      pending_ready_.notify_all();
    }
  }

  void file_event(const os::FolderEvent& event) {
    switch (event.kind) {
      case os::FolderEventKind::overflow:
        changes_->raise_unknown();
        for (const auto& [folder, watch] : folders_) add_pending(folder);
        return;
      case os::FolderEventKind::folder_gone: {
        // A moved folder's watch would follow it and file later changes under the old path, so it ends here
        // either way.
        auto it = watches_.find(event.watch);
        if (it == watches_.end()) return;
        for (const std::string& folder : it->second) {
          folders_[folder] = -1;
          changes_->lose(folder);
          changes_->record(folder);  // a change in its own parent folder
          add_pending(folder);
        }
        watches_.erase(it);
        source_->remove_watch(event.watch);
        return;
      }
      case os::FolderEventKind::child_changed:
      case os::FolderEventKind::child_moved_from:
      case os::FolderEventKind::child_moved_to: {
        auto it = watches_.find(event.watch);
        if (it == watches_.end()) return;
        for (const std::string& folder : it->second) {
          std::string path = child_path(folder, event.name);
          changes_->record(path);
          add_pending(std::move(path));
        }
        return;
      }
    }
  }

  void add_pending(std::string path) {
    if (pending_.empty()) window_end_ = Clock::now() + debounce_;
    pending_.push_back(std::move(path));
  }

  void debounce() {
    std::unique_lock lock(mutex_);
    for (;;) {
      pending_ready_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      if (pending_ready_.wait_until(lock, window_end_, [this] { return stopping_; })) return;
      std::vector<std::string> batch = listed(std::exchange(pending_, {}));
      lock.unlock();
      callback_(std::move(batch));
      lock.lock();
    }
  }

  /// The sorted list of a batch's changed paths and their folders, each once.
  static std::vector<std::string> listed(const std::vector<std::string>& batch) {
    std::set<std::string> listed;
    for (const std::string& path : batch) {
      if (const auto parent = base::parent_path(path)) listed.emplace(*parent);
      listed.insert(path);
    }
    return {listed.begin(), listed.end()};
  }

  const std::unique_ptr<os::FolderEventSource> source_;
  const std::chrono::milliseconds debounce_;
  const std::shared_ptr<volumes::WatchState> changes_;
  const ChangeCallback callback_;

  std::mutex mutex_;
  std::condition_variable pending_ready_;  // a batch was opened, or the watcher stops
  std::map<std::string, int> folders_;  // folder to its watch; -1: not watched now (failed or ended)
  std::map<int, std::vector<std::string>> watches_;  // one folder reached by two paths shares a watch
  std::vector<std::string> pending_;
  Clock::time_point window_end_;
  bool stopping_ = false;
  bool broken_ = false;  // the source failed: nothing is watched any more

  std::thread receiver_;
  std::thread debouncer_;
};

void WatchLink::watch_folders(const std::vector<std::string>& folders) {
  std::lock_guard lock(mutex_);
  if (watcher_ != nullptr) watcher_->watch_folders(folders);
}

FolderWatcher::FolderWatcher(std::unique_ptr<State> state)
    : state_(std::move(state)), link_(std::make_shared<WatchLink>()) {
  link_->watcher_ = this;
}

FolderWatcher::~FolderWatcher() {
  // A call through the link that is running now ends before the watcher goes.
  std::lock_guard lock(link_->mutex_);
  link_->watcher_ = nullptr;
}

base::Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(std::chrono::milliseconds debounce,
                                                                  std::shared_ptr<volumes::WatchState> changes,
                                                                  ChangeCallback callback) {
  auto source = os::open_inotify();
  if (!source) return base::fail(std::move(source.error()));
  return start(std::move(*source), debounce, std::move(changes), std::move(callback));
}

std::unique_ptr<FolderWatcher> FolderWatcher::start(std::unique_ptr<os::FolderEventSource> source,
                                                    std::chrono::milliseconds debounce,
                                                    std::shared_ptr<volumes::WatchState> changes,
                                                    ChangeCallback callback) {
  auto state = std::make_unique<State>(std::move(source), debounce, std::move(changes), std::move(callback));
  state->start();
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

void FolderWatcher::watch_folders(const std::vector<std::string>& folders) { state_->watch_folders(folders); }

}  // namespace watcher
