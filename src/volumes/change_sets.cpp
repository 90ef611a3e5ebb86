/*
 * Keeps, per watched folder, the set of paths changed since the last `take`, and turns such a set
 * into a cheap refresh. The watcher's side fills sets through `record` or spoils them through
 * `lose` and `raise_unknown`; the reader's side empties them through `take` and hands the answer
 * to `refresh_folder`. Whatever cannot be vouched for becomes an empty optional, which ends in a
 * full listing.
 */
#include "volumes/change_sets.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/path_segments.h"
#include "volumes/mount_rules.h"

namespace volumes {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

NetworkFolderTest network_folder_test(std::vector<os::MountEntry> mounts) {
  return [mounts = std::move(mounts)](const std::string& folder) {
    // The longest matching mount decides. A folder that no mount holds counts as not on a network.
    std::optional<os::MountEntry> mount = mount_holding(mounts, folder);
    return mount && is_network_file_system(mount->file_system);
  };
}

NetworkFolderTest system_network_folder_test() {
  return [](const std::string& folder) { return network_folder_test(os::read_mounts())(folder); };
}

WatchState::WatchState(NetworkFolderTest is_network) : is_network_(std::move(is_network)) {}

void WatchState::watch(const std::vector<std::string>& folders, const std::set<std::string>& unwatched) {
  std::set<std::string> keys(folders.begin(), folders.end());
  // Asked before locking: the test may read the mount table.
  std::set<std::string> network;
  if (is_network_) {
    // Every folder is asked on each call, those already watched included, because the answers
    // replace `network_` as a whole below.
    for (const std::string& key : keys) {
      if (is_network_(key)) network.insert(key);
    }
  }

  runtime::PoisonLock::Guard guard = lock_.lock();
  if (guard.poisoned()) return;
  std::erase_if(changes_, [&](const auto& entry) { return !keys.contains(entry.first); });
  // `watched_` still holds the previous folders here, which is how new ones are told apart; it
  // must be replaced only after this loop.
  for (const std::string& key : keys) {
    if (!watched_.contains(key)) changes_[key] = std::set<std::string>();
  }
  // A folder that stays watched and leaves `unwatched` keeps its unknown set. Its next `take`
  // therefore still asks for a full listing, which covers what happened while it had no watch, and
  // only then starts a known set.
  unwatched_.clear();
  for (const std::string& key : unwatched) {
    if (!keys.contains(key)) continue;
    unwatched_.insert(key);
    changes_[key].reset();
  }
  watched_ = std::move(keys);
  network_ = std::move(network);
}

std::optional<std::vector<std::string>> WatchState::take(const std::string& folder) {
  runtime::PoisonLock::Guard guard = lock_.lock();
  if (guard.poisoned()) return std::nullopt;
  // The exchange under the lock makes one raise turn every set unknown exactly once.
  if (changes_unknown_.exchange(false, std::memory_order_acq_rel)) {
    for (auto& [key, set] : changes_) set.reset();
  }
  if (!watched_.contains(folder)) return std::nullopt;
  // Without a watch nothing is recorded, so an empty set would claim "no changes".
  if (unwatched_.contains(folder)) return std::nullopt;
  auto stored = changes_.find(folder);
  ChangeSet before;
  bool had_set = stored != changes_.end();
  // The set restarts before the caller reads the disk, so a change recorded during that reading
  // lands in the new set and is seen by the next refresh. After a raise, taking one folder
  // restarts only that folder's set; the others stay unknown until their own `take`.
  if (had_set) before = std::exchange(stored->second, std::set<std::string>());
  else changes_.emplace(folder, std::set<std::string>());
  if (!had_set || !before || network_.contains(folder)) return std::nullopt;
  return std::vector<std::string>(before->begin(), before->end());
}

void WatchState::clear(const std::string& folder) {
  runtime::PoisonLock::Guard guard = lock_.lock();
  if (guard.poisoned()) return;
  if (watched_.contains(folder)) changes_[folder].reset();
}

void WatchState::lose(const std::string& folder) {
  runtime::PoisonLock::Guard guard = lock_.lock();
  if (guard.poisoned() || !watched_.contains(folder)) return;
  // This entry makes the loss last: `take` returns early for such a folder and does not restart
  // its set, whereas after `clear` the next `take` does.
  unwatched_.insert(folder);
  changes_[folder].reset();
}

void WatchState::record(const std::string& path) {
  runtime::PoisonLock::Guard guard = lock_.lock();
  if (guard.poisoned()) return;
  if (std::optional<std::string_view> parent = base::parent_path(path)) {
    std::string key(*parent);
    if (watched_.contains(key)) {
      auto [stored, created] = changes_.try_emplace(key, std::set<std::string>());
      ChangeSet& set = stored->second;
      if (set) {
        set->insert(path);
        // Repeated changes to one path count once. The set stays known at 4096 different paths and
        // becomes unknown with the 4097th; later records then skip it until a `take` restarts it.
        if (set->size() > kChangeSetLimit) set.reset();
      }
    }
  }
  if (watched_.contains(path)) changes_[path].reset();
}

base::Result<FolderRefresh> refresh_folder(const std::string& folder,
                                           const std::optional<std::vector<std::string>>& changes,
                                           const ListFolder& list, const ReadEntry& read) {
  auto full_listing = [&]() -> base::Result<FolderRefresh> {
    base::Result<std::vector<vfs::FileMeta>> entries = list(folder);
    if (!entries) return base::fail(entries.error());
    FolderRefresh refresh;
    refresh.full = true;
    refresh.entries = std::move(*entries);
    return refresh;
  };
  if (!changes || changes->size() > kChangeSetLimit) return full_listing();

  std::set<std::string> paths(changes->begin(), changes->end());
  // All paths are checked before the first one is read, so an unsuitable set costs no single
  // reads.
  for (const std::string& path : paths) {
    std::optional<std::string_view> parent = base::parent_path(path);
    if (!parent || *parent != folder) return full_listing();
    // A name shown with U+FFFD may stand for several entries, or for one whose real name differs: re-reading
    // it by that name could replace or drop the wrong row.
    if (std::string_view(path).substr(parent->size()).find(kReplacement) != std::string_view::npos) {
      return full_listing();
    }
  }
  FolderRefresh refresh;
  for (const std::string& path : paths) {
    base::Result<std::optional<vfs::FileMeta>> entry = read(path);
    // A failed read says nothing about whether the entry exists, so it must not count as removed.
    // The entries gathered so far are dropped in favour of the listing.
    if (!entry) return full_listing();
    if (*entry) {
      refresh.entries.push_back(std::move(**entry));
    } else {
      refresh.removed.push_back(path);
    }
  }
  return refresh;
}

}  // namespace volumes
