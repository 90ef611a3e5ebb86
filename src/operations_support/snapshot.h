#pragma once
/// Entry snapshots: what an entry of any location looked like at one moment, so that a later step can refuse
/// to remove, replace or move back something that changed in between. Metadata only: content is never read.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records.h"
#include "vfs/vfs.h"

namespace operations_support {

struct EntrySnapshot {
  /// The entry as the location's `stat` gave it.
  vfs::FileMeta meta;
  /// Present only for a real folder (a folder that is not a link): every entry below it at any depth,
  /// sorted by path as bytes; empty for an empty folder. Tree entries keep the compared fields and the path,
  /// not their names. No size limit: a folder of n descendants holds n entries.
  std::optional<std::vector<vfs::FileMeta>> tree;

  friend bool operator==(const EntrySnapshot&, const EntrySnapshot&) = default;
};

/// How the entry rule treats a folder's own modification time.
enum class CompareMode {
  entry,   ///< every field compared
  folder,  ///< a real folder's modification time is ignored (a change inside shows in the tree instead)
};

/// The entry rule: version tag (only when `captured` has one), `is_dir`, `is_symlink`, `size`, `modified`
/// (skipped in folder mode when `current` is a real folder), `mode`, `child_count`, in this order. Never
/// compares `name`, `hidden` or `path`.
bool entries_match(const vfs::FileMeta& captured, const vfs::FileMeta& current, CompareMode mode);

/// "{path} changed since its metadata was captured; leave it intact and review the change before retrying".
std::string change_message(const std::string& path);

/// The snapshot of the entry at `path` (a location string): its `stat`, and for a real folder its whole
/// tree, collected one listing at a time on `pool` (links to folders listed, never entered). Fails with the
/// location's `stat` or listing message unchanged, with kind `limit` where the location lists a folder
/// inside itself (`vfs::walk::collect_tree`), and with kind `cancelled` once `cancel` is raised.
[[nodiscard]] base::Result<EntrySnapshot> capture_entry(const std::shared_ptr<vfs::Vfs>& location,
                                                        const std::string& path, runtime::WorkerPool& pool,
                                                        std::stop_token cancel = {});

/// `capture_entry` of the item a copy just made at `path`, its tree taken from what the copy wrote
/// (`written`, described by the copy as the location's walk listings describe entries) instead of walked
/// again: the entries' paths are `path` and their relative paths joined by "/", sorted as a walk sorts them.
/// Only a complete description of the item now at `path` (its identity) is taken; otherwise the item is
/// captured by `capture_entry`. A change made to the copy once it was written shows, to the undo, as one.
[[nodiscard]] base::Result<EntrySnapshot> capture_written(const std::shared_ptr<vfs::Vfs>& location,
                                                          const std::string& path, vfs::WrittenTree written,
                                                          runtime::WorkerPool& pool);

/// Succeeds when the entry now at `path` still matches `snapshot` (captured at any path): by the entry rule,
/// in folder mode when the snapshot has a tree, and then the tree collected again must have the same paths
/// byte for byte and entries matching in folder mode. Fails with the location's `stat` or listing message
/// unchanged (a missing entry reports the location's own message), or with `change_message(path)` of kind
/// `other`, quoting `path` as given.
[[nodiscard]] base::Status verify_unchanged(const EntrySnapshot& snapshot, const std::shared_ptr<vfs::Vfs>& location,
                                            const std::string& path, runtime::WorkerPool& pool);

/// Whether `identities` (`FileMeta::version_tag` of entries read by path) are exactly those `record` (the
/// location's `snapshot_sources`, read from the folder's descriptor) holds, as many times each. A record
/// without identities (a location that has none) proves nothing and passes. A folder swapped for a link
/// (or for another folder) while the entries were read shows as identities of the other side's items, or
/// as recorded items never read.
[[nodiscard]] bool identities_recorded(const std::vector<vfs::SourceSnapshot>& record,
                                       std::vector<std::optional<std::string>> identities);

/// The identities of the snapshot's entry and of every entry of its tree, for `identities_recorded`.
std::vector<std::optional<std::string>> identities_of(const EntrySnapshot& snapshot);

/// Whether `copy` (captured at `copy_path`) has the shape of `source` (captured at `source_path`): the same
/// paths below each root, and entry by entry the same kind and, for a file, the same size. A folder swapped
/// for a link while a copy walked it arrives as a link, and the shapes differ.
[[nodiscard]] bool same_shape(const EntrySnapshot& source, const std::string& source_path, const EntrySnapshot& copy,
                              const std::string& copy_path);

}  // namespace operations_support
