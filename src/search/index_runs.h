#pragma once
/// The index engine: a run made from a saved snapshot instead of a walk, complete at once.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "index/snapshot.h"
#include "search/runs.h"
#include "vfs/vfs.h"

namespace search {

/// What every index search over one snapshot works out alike, made once from it and shared by the runs
/// over it: the entries' names side by side, and each entry's folder; and, per set of rules, what each
/// folder's entries are left out for and the breadcrumb they carry, worked out for a folder once some
/// search has a hit in it. Safe to use from several threads at once.
class SnapshotTables;

/// The tables of the snapshots index searches used last. The tables of a snapshot serve that very snapshot
/// alone: a snapshot read anew (its file rebuilt) gets tables of its own, and tables whose snapshot nobody
/// holds any more are dropped. Safe to call from several threads at once.
class SnapshotTablesCache {
 public:
  /// The most snapshots whose tables are kept, as many as the indexes keep read.
  static constexpr std::size_t kKept = search_index::Indexes::kKeptSnapshots;

  /// The tables of `snapshot`: the kept ones when they were made from this very snapshot, else new ones.
  std::shared_ptr<SnapshotTables> tables(const std::shared_ptr<const search_index::Snapshot>& snapshot);
  /// How many snapshots have tables kept (each of them still held elsewhere).
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  /// Most recently used first.
  std::vector<std::pair<std::weak_ptr<const search_index::Snapshot>, std::shared_ptr<SnapshotTables>>> kept_;
};

/// The run of a search over `snapshot`: the entries at or below the key's root, only the root's own with
/// `recursive` off, none hidden or inside a hidden folder unless hidden items are shown, none with any part
/// matched by the ignore set; finished "complete", scanned counting every snapshot entry, and the warning
/// that names the snapshot's creation time. It never expires by time. The run holds the snapshot, its
/// tables (taken from `cache`) and the location: an entry is tested against these rules only once a
/// search's name test accepts it.
std::shared_ptr<SearchRun> build_index_run(const RunKey& key, std::shared_ptr<const search_index::Snapshot> snapshot,
                                           std::shared_ptr<vfs::Vfs> location, const IgnoreMatchers& ignore,
                                           SnapshotTablesCache& cache, MonotonicClock clock);

}  // namespace search
