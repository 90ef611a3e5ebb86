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
        std::shared_ptr<volumes::WatchState> changes, ChangeCallback callback, std::chrono::milliseconds linger)
      : source_(std::move(source)),
        debounce_(debounce),
        linger_(linger),
        changes_(std::move(changes)),
        callback_(std::move(callback)) {}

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
      if (watch < 0) {
        if (auto kept = lingering_.find(folder); kept != lingering_.end()) {
          watch = kept->second.watch;
          watches_[watch].push_back(folder);
          lingering_.erase(kept);
        }
      }
      // A shown folder that cannot be told apart from another is never watched: its watch could report
      // another folder's changes.
      if (watch < 0 && !broken_ && os::check_shown_names(folder)) {
        if (auto added = source_->add_watch(folder)) {
          watch = *added;
          watches_[*added].push_back(folder);
          // The same folder reached by another path that lingers now shares the live watch.
          std::erase_if(lingering_, [&](const auto& kept) { return kept.second.watch == watch; });
        }
      }
      if (watch < 0) unwatched.insert(folder);
    }
    // Still under the lock: the change sets learn of the new watches before any of their events is filed.
    changes_->watch(folders, unwatched);
    // The debouncing thread times the lingering watches.
    pending_ready_.notify_all();
  }

 private:
  struct Lingering {
    int watch;
    Clock::time_point until;
  };

  /// Leaves `folder` out of the watched set; the last folder of a watch keeps it for the linger time.
  void detach(const std::string& folder, int watch) {
    if (watch < 0) return;
    auto it = watches_.find(watch);
    if (it == watches_.end()) return;
    std::erase(it->second, folder);
    if (it->second.empty()) {
      watches_.erase(it);
      lingering_[folder] = Lingering{watch, Clock::now() + linger_};
    }
  }

  /// Removes the lingering watches whose time is up; answers when the next one is due.
  std::optional<Clock::time_point> end_lingering(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto it = lingering_.begin(); it != lingering_.end();) {
      if (it->second.until > now) {
        next = next ? std::min(*next, it->second.until) : it->second.until;
        ++it;
        continue;
      }
      const int watch = it->second.watch;
      it = lingering_.erase(it);
      const bool shared = watches_.contains(watch) || std::any_of(lingering_.begin(), lingering_.end(), [&](const auto& kept) {
                            return kept.second.watch == watch;
                          });
      if (!shared) source_->remove_watch(watch);
    }
    return next;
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
        for (const auto& [folder, kept] : lingering_) source_->remove_watch(kept.watch);
        lingering_.clear();
        pending_ready_.notify_all();
        return;
      }
      if (!*events) return;
      // The debouncer needs waking only when a window opens: while one is open it already waits for its
      // end, so a burst of changes (a restore of thousands of items) wakes it once, not once per read.
      const bool window_was_open = !pending_.empty();
      for (const os::FolderEvent& event : **events) file_event(event);
      if (!window_was_open && !pending_.empty()) pending_ready_.notify_all();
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
        // A lingering watch has ended too: it is never taken up again.
        const bool lingered =
            std::erase_if(lingering_, [&](const auto& kept) { return kept.second.watch == event.watch; }) > 0;
        auto it = watches_.find(event.watch);
        if (it == watches_.end()) {
          if (lingered) source_->remove_watch(event.watch);
          return;
        }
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

  /// Delivers each batch when its window closes, and ends lingering watches when their time is up.
  void debounce() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> wake = end_lingering(now);
      if (!pending_.empty()) {
        if (window_end_ <= now) {
          std::vector<std::string> batch = listed(std::exchange(pending_, {}));
          lock.unlock();
          callback_(std::move(batch));
          lock.lock();
          continue;
        }
        wake = wake ? std::min(*wake, window_end_) : window_end_;
      }
      // Woken early by a new batch, a new lingering watch or the stop: the loop looks again.
      if (wake) {
        pending_ready_.wait_until(lock, *wake);
      } else {
        pending_ready_.wait(lock);
      }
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
  const std::chrono::milliseconds linger_;
  const std::shared_ptr<volumes::WatchState> changes_;
  const ChangeCallback callback_;

  std::mutex mutex_;
  std::condition_variable pending_ready_;  // a batch was opened, or the watcher stops
  std::map<std::string, int> folders_;  // folder to its watch; -1: not watched now (failed or ended)
  std::map<int, std::vector<std::string>> watches_;  // one folder reached by two paths shares a watch
  std::map<std::string, Lingering> lingering_;       // folders left out whose watch is kept a while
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
                                                                  ChangeCallback callback,
                                                                  std::chrono::milliseconds linger) {
  auto source = os::open_inotify();
  if (!source) return base::fail(std::move(source.error()));
  return start(std::move(*source), debounce, std::move(changes), std::move(callback), linger);
}

std::unique_ptr<FolderWatcher> FolderWatcher::start(std::unique_ptr<os::FolderEventSource> source,
                                                    std::chrono::milliseconds debounce,
                                                    std::shared_ptr<volumes::WatchState> changes,
                                                    ChangeCallback callback, std::chrono::milliseconds linger) {
  auto state =
      std::make_unique<State>(std::move(source), debounce, std::move(changes), std::move(callback), linger);
  state->start();
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

void FolderWatcher::watch_folders(const std::vector<std::string>& folders) { state_->watch_folders(folders); }

}  // namespace watcher
