#include "watcher/folder_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace watcher {
namespace {

using Clock = std::chrono::steady_clock;

std::string child_path(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::optional<std::string> parent_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

class FolderWatcher::State {
 public:
  State(std::unique_ptr<os::FolderEventSource> source, std::chrono::milliseconds debounce, ChangeCallback callback)
      : source_(std::move(source)), debounce_(debounce), callback_(std::move(callback)) {}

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
  }

  void watch_folders(const std::vector<std::string>& folders) {
    std::set<std::string> wanted(folders.begin(), folders.end());
    std::lock_guard lock(mutex_);
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      detach(it->first, it->second.watch);
      it = folders_.erase(it);
    }
    // The lock is held across each add so that notifications of a new watch are filed only once the watch is
    // known: the receiving thread waits for the lock before it looks the watch up.
    for (const std::string& folder : wanted) {
      Folder& entry = folders_[folder];
      if (entry.watch >= 0 || broken_) continue;
      if (auto watch = source_->add_watch(folder)) {
        entry.watch = *watch;
        watches_[*watch].push_back(folder);
      }
    }
  }

  std::optional<std::vector<std::string>> take_changes(const std::string& folder) {
    std::lock_guard lock(mutex_);
    auto it = folders_.find(folder);
    if (it == folders_.end() || !it->second.known) return std::nullopt;
    std::vector<std::string> changes(it->second.changes.begin(), it->second.changes.end());
    it->second.changes.clear();
    return changes;
  }

  void clear_changes(const std::string& folder) {
    std::lock_guard lock(mutex_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    it->second.changes.clear();
    it->second.known = it->second.watch >= 0 && !broken_;
  }

 private:
  struct Folder {
    int watch = -1;      // -1: not watched now (the watch failed or ended)
    bool known = false;  // the recorded changes are all the changes since the last full listing
    std::set<std::string> changes;
  };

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
        for (auto& [folder, entry] : folders_) {
          if (entry.watch >= 0) source_->remove_watch(entry.watch);
          entry.watch = -1;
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
        // Each watched folder listed as changed itself makes its changes unknown.
        for (const auto& [folder, entry] : folders_) add_pending(folder);
        return;
      case os::FolderEventKind::folder_gone: {
        // A moved folder's watch would follow it and file later changes under the old path, so it ends here
        // either way.
        auto it = watches_.find(event.watch);
        if (it == watches_.end()) return;
        for (const std::string& folder : it->second) {
          folders_[folder].watch = -1;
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
        for (const std::string& folder : it->second) add_pending(child_path(folder, event.name));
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
      std::vector<std::string> batch = record(std::exchange(pending_, {}));
      lock.unlock();
      callback_(std::move(batch));
      lock.lock();
    }
  }

  /// Files a batch into the recorded changes; gives the sorted list of changed paths and their folders.
  std::vector<std::string> record(const std::vector<std::string>& batch) {
    std::set<std::string> listed;
    for (const std::string& path : batch) {
      std::optional<std::string> parent = parent_path(path);
      if (parent) {
        auto folder = folders_.find(*parent);
        if (folder != folders_.end() && folder->second.known) {
          folder->second.changes.insert(path);
          if (folder->second.changes.size() > kMaxRecordedChanges) forget(folder->second);
        }
        listed.insert(*parent);
      }
      if (auto itself = folders_.find(path); itself != folders_.end()) forget(itself->second);
      listed.insert(path);
    }
    return {listed.begin(), listed.end()};
  }

  static void forget(Folder& folder) {
    folder.known = false;
    folder.changes.clear();
  }

  const std::unique_ptr<os::FolderEventSource> source_;
  const std::chrono::milliseconds debounce_;
  const ChangeCallback callback_;

  std::mutex mutex_;
  std::condition_variable pending_ready_;  // a batch was opened, or the watcher stops
  std::map<std::string, Folder> folders_;
  std::map<int, std::vector<std::string>> watches_;  // one folder reached by two paths shares a watch
  std::vector<std::string> pending_;
  Clock::time_point window_end_;
  bool stopping_ = false;
  bool broken_ = false;  // the source failed: nothing is watched any more

  std::thread receiver_;
  std::thread debouncer_;
};

FolderWatcher::FolderWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

FolderWatcher::~FolderWatcher() = default;

base::Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(std::chrono::milliseconds debounce,
                                                                  ChangeCallback callback) {
  auto source = os::open_inotify();
  if (!source) return base::fail(std::move(source.error()));
  return start(std::move(*source), debounce, std::move(callback));
}

std::unique_ptr<FolderWatcher> FolderWatcher::start(std::unique_ptr<os::FolderEventSource> source,
                                                    std::chrono::milliseconds debounce, ChangeCallback callback) {
  auto state = std::make_unique<State>(std::move(source), debounce, std::move(callback));
  state->start();
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

void FolderWatcher::watch_folders(const std::vector<std::string>& folders) { state_->watch_folders(folders); }

std::optional<std::vector<std::string>> FolderWatcher::take_changes(const std::string& folder) {
  return state_->take_changes(folder);
}

void FolderWatcher::clear_changes(const std::string& folder) { state_->clear_changes(folder); }

}  // namespace watcher
