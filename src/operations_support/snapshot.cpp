/*
 * Captures what an entry and, for a real folder, everything below it look like, and later decides
 * whether that picture still holds. Both capture functions produce the same kind of snapshot, one
 * by walking the folder and the other from a copy's own description, with the walk as its
 * fallback. Verification reads the entry again and compares the two trees by position, so it
 * depends on both being in the same path order. The remaining functions compare snapshots with a
 * source record or with each other and read nothing from a location.
 */
#include "operations_support/snapshot.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "vfs/version_tags.h"
#include "vfs/walk.h"

namespace operations_support {
namespace {

bool is_real_folder(const vfs::FileMeta& meta) { return meta.is_dir && !meta.is_symlink; }

}  // namespace

bool entries_match(const vfs::FileMeta& captured, const vfs::FileMeta& current, CompareMode mode) {
  if (captured.version_tag && !vfs::same_version(captured.version_tag, current.version_tag)) return false;
  if (captured.is_dir != current.is_dir) return false;
  if (captured.is_symlink != current.is_symlink) return false;
  if (captured.size != current.size) return false;
  // Testing `current` alone is enough, because the checks above have already returned if the two
  // differ in kind.
  bool time_ignored = mode == CompareMode::folder && is_real_folder(current);
  if (!time_ignored && captured.modified != current.modified) return false;
  if (captured.mode != current.mode) return false;
  return captured.child_count == current.child_count;
}

std::string change_message(const std::string& path) {
  return path + " changed since its metadata was captured; leave it intact and review the change before retrying";
}

base::Result<EntrySnapshot> capture_entry(const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                                          runtime::WorkerPool& pool, std::stop_token cancel) {
  auto meta = location->stat(path);
  if (!meta) return base::fail(std::move(meta.error()));
  EntrySnapshot snapshot{std::move(*meta), std::nullopt};
  if (!is_real_folder(snapshot.meta)) return snapshot;
  auto tree = vfs::walk::collect_tree(pool, location, path, std::move(cancel));
  if (!tree) return base::fail(std::move(tree.error()));
  // A snapshot may be kept for long (undo records): names are never compared, so their memory is given back.
  for (vfs::FileMeta& entry : *tree) std::string().swap(entry.name);
  tree->shrink_to_fit();
  snapshot.tree = std::move(*tree);
  return snapshot;
}

base::Result<EntrySnapshot> capture_written(const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                                            vfs::WrittenTree written, runtime::WorkerPool& pool) {
  // An incomplete description is never taken: the item is captured as `capture_entry` captures it, with no
  // stat of its own before.
  if (!written.complete) return capture_entry(location, path, pool);
  auto meta = location->stat(path);
  if (!meta) return base::fail(std::move(meta.error()));
  // An item without a tag cannot be tied to the description, so it is walked even if the
  // description is complete.
  if (!meta->version_tag || written.identity != meta->version_tag) {
    return capture_entry(location, path, pool);
  }
  EntrySnapshot snapshot{std::move(*meta), std::nullopt};
  if (!is_real_folder(snapshot.meta)) return snapshot;
  // Every path shares the prefix, so the relative paths sort as the whole ones; only indices move.
  std::vector<vfs::FileMeta>& entries = written.entries;
  // `verify_unchanged` pairs entries by index, so the order must be that of a walk. Relative paths
  // b, a/x, a give the order 2, 1, 0, and so a, a/x, b.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&entries](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
  // With the root "/" an entry "a" becomes "/a" rather than "//a"; with "/d" it becomes "/d/a".
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  std::vector<vfs::FileMeta> tree;
  tree.reserve(entries.size());
  for (std::size_t index : order) {
    // Sorting is over by now and each index occurs once, so rewriting the path and moving the
    // entry out disturbs no later step.
    vfs::FileMeta& entry = entries[index];
    std::string full;
    full.reserve(prefix.size() + entry.path.size());
    full.append(prefix).append(entry.path);
    entry.path = std::move(full);
    std::string().swap(entry.name);
    tree.push_back(std::move(entry));
  }
  snapshot.tree = std::move(tree);
  return snapshot;
}

base::Status verify_unchanged(const EntrySnapshot& snapshot, const std::shared_ptr<vfs::Vfs>& location,
                              const std::string& path, runtime::WorkerPool& pool) {
  auto meta = location->stat(path);
  if (!meta) return base::fail(std::move(meta.error()));
  // The mode follows the snapshot, not the entry found now: a file or a link has no tree, so its
  // modification time counts.
  const CompareMode mode = snapshot.tree ? CompareMode::folder : CompareMode::entry;
  if (!entries_match(snapshot.meta, *meta, mode)) return base::fail(change_message(path));
  if (!snapshot.tree) return {};
  auto tree = vfs::walk::collect_tree(pool, location, path);
  if (!tree) return base::fail(std::move(tree.error()));
  const std::vector<vfs::FileMeta>& captured = *snapshot.tree;
  // Equal sizes let the loop use one index for both lists. A rename that keeps the count is caught
  // by path: a, b against a, c differs at index 1.
  if (captured.size() != tree->size()) return base::fail(change_message(path));
  for (std::size_t i = 0; i < captured.size(); ++i) {
    if (captured[i].path != (*tree)[i].path || !entries_match(captured[i], (*tree)[i], CompareMode::folder)) {
      return base::fail(change_message(path));
    }
  }
  return {};
}

bool identities_recorded(const std::vector<vfs::SourceSnapshot>& record,
                         std::vector<std::optional<std::string>> identities) {
  std::vector<std::optional<std::string>> recorded;
  recorded.reserve(record.size());
  for (const vfs::SourceSnapshot& entry : record) {
    // One entry without an identity is enough to pass the whole record, whatever the other entries
    // hold.
    if (!entry.identity) return true;
    recorded.push_back(entry.identity);
  }
  if (recorded.empty()) return true;
  // Sorting both sides makes reading order irrelevant but keeps repeats: B, A, A equals A, B, A
  // but not A, B.
  std::sort(recorded.begin(), recorded.end());
  std::sort(identities.begin(), identities.end());
  return recorded == identities;
}

std::vector<std::optional<std::string>> identities_of(const EntrySnapshot& snapshot) {
  // Entries without a tag stay in the list as empty values, so its length is one plus the size of
  // the tree.
  std::vector<std::optional<std::string>> identities{snapshot.meta.version_tag};
  if (snapshot.tree) {
    for (const vfs::FileMeta& entry : *snapshot.tree) identities.push_back(entry.version_tag);
  }
  return identities;
}

bool same_shape(const EntrySnapshot& source, const std::string& source_path, const EntrySnapshot& copy,
                const std::string& copy_path) {
  auto same_kind = [](const vfs::FileMeta& a, const vfs::FileMeta& b) {
    if (a.is_dir != b.is_dir || a.is_symlink != b.is_symlink) return false;
    // Sizes count only for files; folders and links match by kind alone.
    return a.is_dir || a.is_symlink || a.size == b.size;
  };
  if (!same_kind(source.meta, copy.meta) || source.tree.has_value() != copy.tree.has_value()) return false;
  if (!source.tree) return true;
  std::map<std::string, const vfs::FileMeta*> copied;
  for (const vfs::FileMeta& entry : *copy.tree) {
    if (!entry.path.starts_with(copy_path)) return false;
    // The key keeps what follows the root: "/b/x" under "/b" gives "/x", as does "/a/x" under
    // "/a". Both roots must therefore agree on having a trailing slash or not. The map points into
    // `copy.tree`, which outlives it.
    copied.emplace(entry.path.substr(copy_path.size()), &entry);
  }
  // With equal counts, finding every distinct source path below also shows that the copy has no
  // extra ones.
  if (copied.size() != source.tree->size()) return false;
  for (const vfs::FileMeta& entry : *source.tree) {
    if (!entry.path.starts_with(source_path)) return false;
    auto found = copied.find(entry.path.substr(source_path.size()));
    if (found == copied.end() || !same_kind(entry, *found->second)) return false;
  }
  return true;
}

}  // namespace operations_support
