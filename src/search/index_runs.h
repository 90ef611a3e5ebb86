#pragma once
/// The index engine: a run made from a saved snapshot instead of a walk, complete at once.

#include <memory>

#include "index/snapshot.h"
#include "search/runs.h"
#include "vfs/vfs.h"

namespace search {

/// The run of a search over `snapshot`: the entries at or below the key's root, only the root's own with
/// `recursive` off, none hidden or inside a hidden folder unless hidden items are shown, none with any part
/// matched by the ignore set; finished "complete", scanned counting every snapshot entry, and the warning
/// that names the snapshot's creation time. It never expires by time. The run holds the snapshot and the
/// location: an entry is tested against these rules only once a search's name test accepts it.
std::shared_ptr<SearchRun> build_index_run(const RunKey& key, std::shared_ptr<const search_index::Snapshot> snapshot,
                                           std::shared_ptr<vfs::Vfs> location, const IgnoreMatchers& ignore,
                                           MonotonicClock clock);

}  // namespace search
