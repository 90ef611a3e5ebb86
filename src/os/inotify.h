#pragma once
/// Change notifications for folders (inotify), reduced to what a folder watcher needs: which direct child
/// of which watched folder changed, that a watched folder itself went away, and that notifications were
/// lost. `FolderEventSource` is the facility; `open_inotify` gives the kernel's, tests give their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {

enum class FolderEventKind {
  child_changed,     ///< a direct child was created, deleted, written or had its attributes changed
  child_moved_from,  ///< a direct child was renamed or moved away (`cookie` pairs it with its arrival)
  child_moved_to,    ///< a direct child arrived by a rename or move
  folder_gone,       ///< the watched folder itself was deleted or moved; its watch is over
  overflow,          ///< notifications were lost; `watch` is -1
};

struct FolderEvent {
  FolderEventKind kind = FolderEventKind::child_changed;
  int watch = -1;        ///< the id `add_watch` gave for the folder
  std::string name = {};  ///< the child's name for the child kinds
  std::uint32_t cookie = 0;
};

/// A source of folder change events. `add_watch` and `remove_watch` may be called from any thread while
/// another thread waits in `next_events`.
class FolderEventSource {
 public:
  virtual ~FolderEventSource() = default;

  /// Starts watching the direct children of `folder` (not its subfolders' children). The same folder
  /// reached by two paths gives the same id. Fails with the system's error: `not_found`, `permission`, or
  /// `limit` when the per-user watch limit is reached.
  [[nodiscard]] virtual base::Result<int> add_watch(const std::string& folder) = 0;

  /// Stops a watch; events of it that are already queued may still arrive.
  virtual void remove_watch(int watch) = 0;

  /// Waits for the next events and returns them in the order they happened; none once `interrupt` was
  /// called. A failure means events may have been lost.
  [[nodiscard]] virtual base::Result<std::optional<std::vector<FolderEvent>>> next_events() = 0;

  /// Makes the current and every later `next_events` return none. Any thread may call it.
  virtual void interrupt() = 0;
};

/// The kernel's notifications (inotify, non-blocking and close-on-exec). Fails with the system's error,
/// for example "Too many open files" when the per-user instance limit is reached.
[[nodiscard]] base::Result<std::unique_ptr<FolderEventSource>> open_inotify();

}  // namespace os
