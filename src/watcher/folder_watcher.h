#pragma once
/// The debounced folder watcher behind the local disk's change reports. It watches the direct children of a
/// set of folders and keeps, for each watched folder, the paths changed since the folder was last listed in
/// full, so a refresh can re-read just those. Whenever it cannot be sure what changed in a folder (lost
/// notifications, the folder itself deleted or moved, too many changes, a watch that could not be set), the
/// folder's changes are "unknown" and the next refresh lists it in full.
///
/// Two threads of its own: one receives the notifications, one debounces them. The first notification opens
/// a window; everything that arrives within it is delivered together, once, when it closes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/inotify.h"

namespace watcher {

/// How long changes are gathered before they are delivered together.
inline constexpr std::chrono::milliseconds kDebounceTime{250};

/// A folder with more recorded changes than this is unknown: listing it whole is cheaper.
inline constexpr std::size_t kMaxRecordedChanges = 4096;

/// What setup writes to standard error, followed by the error and a line end, when no watcher can start.
inline constexpr std::string_view kUnavailablePrefix = "file watching unavailable: ";

/// Receives each debounced batch: the changed paths and the folders that contain them, sorted by byte order,
/// each once. A watched folder that went away or whose notifications were lost is in the list as a changed
/// path itself. Called on the watcher's debouncing thread, never with a lock of the watcher held.
using ChangeCallback = std::function<void(std::vector<std::string> paths)>;

class FolderWatcher {
 public:
  /// A watcher on the kernel's notifications (inotify). Watches nothing yet. Fails with the system's error
  /// when no notification instance can be made.
  [[nodiscard]] static base::Result<std::unique_ptr<FolderWatcher>> start(std::chrono::milliseconds debounce,
                                                                         ChangeCallback callback);
  /// A watcher on the given notification source.
  static std::unique_ptr<FolderWatcher> start(std::unique_ptr<os::FolderEventSource> source,
                                              std::chrono::milliseconds debounce, ChangeCallback callback);

  /// Stops both threads; a pending batch is dropped and the callback is not called again.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  /// Makes the watched set exactly `folders` (absolute local paths; an empty list stops all watching).
  /// Folders already watched keep their recorded changes. A folder newly watched, or one that could not be
  /// watched (missing, not a folder, no permission, the watch limit reached), starts unknown; one whose
  /// watch ended (it was deleted or moved away) is watched again here when it exists again.
  void watch_folders(const std::vector<std::string>& folders);

  /// The paths recorded as changed in `folder` since the last call or `clear_changes`, which are forgotten;
  /// none when the folder is not watched or its changes are unknown.
  std::optional<std::vector<std::string>> take_changes(const std::string& folder);

  /// Forgets the recorded changes of `folder` after it was listed in full. Its changes are known again from
  /// now on, unless its watch has ended.
  void clear_changes(const std::string& folder);

 private:
  class State;
  explicit FolderWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace watcher
