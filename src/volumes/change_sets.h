#pragma once
/// The change sets of watched local folders, and the refresh built on them. The folder-change watcher
/// records each changed path in the change set of its folder; a refresh then re-reads only those paths
/// instead of listing the whole folder. A change set is known (the changed paths) or unknown; unknown means
/// "list the folder in full", which is always correct, so every doubt turns a set unknown: too many changes,
/// a change to the folder itself, lost notifications, a lock a failed holder left poisoned, and folders on
/// network file systems, whose changes made on the server or by other clients are never notified here.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/mounts.h"
#include "runtime/poison_lock.h"
#include "vfs/records.h"

namespace volumes {

/// A known change set that would hold more paths than this becomes unknown.
inline constexpr std::size_t kChangeSetLimit = 4096;

/// True when the folder lies on a network file system.
using NetworkFolderTest = std::function<bool(const std::string& folder)>;

/// The test over a mount table: the mount that holds the folder (by text) has a network file system type.
NetworkFolderTest network_folder_test(std::vector<os::MountEntry> mounts);

/// The test over this process's mount table, read afresh at each call.
NetworkFolderTest system_network_folder_test();

/// The watched folders and their change sets: the one record of them, shared by the local location (take,
/// clear) and the folder-change watcher (watch, record, lose, raise). Folder keys and recorded paths are
/// compared as exact byte strings. A watched folder whose notifications cannot come (its watch could not be
/// set or has ended) is "unwatched": its changes stay unknown until a watch is set on it again.
/// Every member takes the one lock only for its own short update and never does file-system work under it;
/// none reports an error. Safe to call from any thread.
class WatchState {
 public:
  /// `is_network` is asked once for each newly watched folder, outside the lock.
  explicit WatchState(NetworkFolderTest is_network = {});

  /// Makes the watched folders exactly `folders`. A newly watched folder starts with a known, empty change
  /// set; folders that stay watched keep theirs; folders left out are forgotten with their changes. The
  /// folders in `unwatched` (a subset of `folders`) have no watch: their changes become unknown and stay so
  /// until a later call leaves them out of `unwatched`.
  void watch(const std::vector<std::string>& folders, const std::set<std::string>& unwatched = {});

  /// The paths changed in `folder` since the last take (in no particular order; empty: nothing changed), and
  /// its change set starts again known and empty. None (list the folder in full) when the folder is not
  /// watched, has no watch, its changes are unknown, it lies on a network file system, or the lock is
  /// poisoned. The first take after `raise_unknown` makes every watched folder's changes unknown, each
  /// exactly once.
  std::optional<std::vector<std::string>> take(const std::string& folder);

  /// Makes the changes of a watched folder unknown; does nothing for other folders.
  void clear(const std::string& folder);

  /// The watcher's record of one changed path: added to the known change set of its parent folder when that
  /// folder is watched (the set turns unknown past `kChangeSetLimit`); when the path is itself a watched
  /// folder (deleted, moved or replaced), that folder's changes become unknown.
  void record(const std::string& path);

  /// The watch of a watched folder has ended (the folder was deleted or moved away, or the notifications
  /// stopped): its changes are unknown until `watch` sets a watch on it again.
  void lose(const std::string& folder);

  /// The watcher may have missed changes (queue overflow, a read error). Lock-free.
  void raise_unknown() noexcept { changes_unknown_.store(true, std::memory_order_release); }

 private:
  using ChangeSet = std::optional<std::set<std::string>>;  // none: unknown

  NetworkFolderTest is_network_;
  runtime::PoisonLock lock_;
  std::set<std::string> watched_;
  std::set<std::string> network_;
  std::set<std::string> unwatched_;
  std::map<std::string, ChangeSet> changes_;
  std::atomic<bool> changes_unknown_{false};
};

/// What a refresh of one folder found.
struct FolderRefresh {
  /// True: `entries` is the whole listing. False: `entries` are the re-read changed entries that exist
  /// and `removed` the changed paths that exist no more.
  bool full = false;
  std::vector<vfs::FileMeta> entries;
  std::vector<std::string> removed;
};

/// Lists a folder (the location's listing).
using ListFolder = std::function<base::Result<std::vector<vfs::FileMeta>>(const std::string& folder)>;
/// Reads one entry; none when it does not exist.
using ReadEntry = std::function<base::Result<std::optional<vfs::FileMeta>>(const std::string& path)>;

/// Refreshes `folder` from a take's answer. Unknown changes, more than `kChangeSetLimit` paths, a path that
/// is not a direct child of the folder, a changed name holding U+FFFD (the form in which names that are not
/// valid UTF-8 are shown, so it may stand for several entries), or a changed entry that cannot be read
/// (other than gone) give the full listing; otherwise only the changed paths are read, each once, in byte
/// order. A listing failure is the answer's failure.
[[nodiscard]] base::Result<FolderRefresh> refresh_folder(const std::string& folder,
                                                         const std::optional<std::vector<std::string>>& changes,
                                                         const ListFolder& list, const ReadEntry& read);

}  // namespace volumes
