#pragma once
/// The debounced folder watcher behind the local disk's change reports. It watches the direct children of a
/// set of folders and is the one source of their changes: each changed path goes at once into the change
/// sets of the shared `volumes::WatchState` (which a refresh takes to re-read just those paths), and the
/// changed paths of a short window go together to the callback (the "fs-changed" notice). Whatever makes it
/// unsure what changed in a folder (lost notifications, the folder itself deleted or moved, a watch that
/// could not be set) makes that folder's changes unknown there, so the next refresh lists it in full.
///
/// Two threads of its own: one receives the notifications, one debounces them. The first notification opens
/// a window; everything that arrives within it is delivered together, once, when it closes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/inotify.h"
#include "volumes/change_sets.h"

namespace watcher {

/// How long changes are gathered before they are delivered together.
inline constexpr std::chrono::milliseconds kDebounceTime{250};

/// How long a folder left out of the watched set keeps its kernel watch, so that going back to it soon (a
/// step into a subfolder and back) reuses the watch instead of setting it again, which the kernel pays for
/// with a walk over every cached entry of the folder.
inline constexpr std::chrono::milliseconds kLingerTime{5000};

/// What setup writes to standard error, followed by the error and a line end, when no watcher can start.
inline constexpr std::string_view kUnavailablePrefix = "file watching unavailable: ";

/// Receives each debounced batch: the changed paths and the folders that contain them, sorted by byte order,
/// each once. A watched folder that went away or whose notifications were lost is in the list as a changed
/// path itself. Called on the watcher's debouncing thread, never with a lock of the watcher held.
using ChangeCallback = std::function<void(std::vector<std::string> paths)>;

class FolderWatcher;

/// Hands watched sets to a watcher for as long as it runs; once the watcher has stopped, it ignores them.
/// Shared by whoever decides what is watched (the local location); safe to call from any thread.
class WatchLink {
 public:
  /// `FolderWatcher::watch_folders` of the running watcher; nothing after it stopped.
  void watch_folders(const std::vector<std::string>& folders);

 private:
  friend class FolderWatcher;
  std::mutex mutex_;
  FolderWatcher* watcher_ = nullptr;  // null once the watcher stopped
};

class FolderWatcher {
 public:
  /// A watcher on the kernel's notifications (inotify) that records into `changes`. Watches nothing yet.
  /// Fails with the system's error when no notification instance can be made.
  [[nodiscard]] static base::Result<std::unique_ptr<FolderWatcher>> start(
      std::chrono::milliseconds debounce, std::shared_ptr<volumes::WatchState> changes, ChangeCallback callback,
      std::chrono::milliseconds linger = kLingerTime);
  /// A watcher on the given notification source.
  static std::unique_ptr<FolderWatcher> start(std::unique_ptr<os::FolderEventSource> source,
                                              std::chrono::milliseconds debounce,
                                              std::shared_ptr<volumes::WatchState> changes, ChangeCallback callback,
                                              std::chrono::milliseconds linger = kLingerTime);

  /// Stops both threads; a pending batch is dropped and the callback is not called again. Every folder is
  /// left unwatched in the change sets, since no change is recorded any more.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  /// Makes the watched set exactly `folders` (absolute local paths; an empty list stops all watching), here
  /// and in the change sets. Folders already watched keep their recorded changes; a newly watched folder
  /// starts known and empty. A folder that cannot be watched (missing, not a folder, no permission, the
  /// watch limit reached, a name shown with U+FFFD that `os::check_shown_names` refuses) is unwatched there;
  /// one whose watch ended (it was deleted or moved away) is watched again here when it exists again.
  /// A folder left out keeps its kernel watch for `linger` (its changes are neither recorded nor delivered
  /// meanwhile) and takes it up again when it is watched again within that time; the watch is removed when
  /// the time is up. Returns once the watches are set.
  void watch_folders(const std::vector<std::string>& folders);

  /// The link that reaches this watcher until it stops.
  std::shared_ptr<WatchLink> link() const { return link_; }

 private:
  class State;
  explicit FolderWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::shared_ptr<WatchLink> link_;
};

}  // namespace watcher
