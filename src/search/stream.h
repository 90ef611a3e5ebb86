#pragma once
/// One search in one tab: obtains the tab's run, turns its entries into hits through the candidate
/// pipeline, and delivers hits and progress in batches until the run's entries are used up, the limit of
/// hits is reached or the operation is cancelled.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/pool.h"
#include "search/query.h"
#include "search/results.h"
#include "search/running.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace search_index {
struct Snapshot;
}

namespace search {

inline constexpr std::size_t kHitsPerEvent = 64;
inline constexpr std::string_view kNoSnapshot = "Build a snapshot index for this folder first";
inline constexpr std::string_view kUnknownEntryType = "unknown entry type";
inline constexpr std::string_view kUnknownEngine = "Unknown search engine";

/// Sends one "search-results" payload; a failure to send is ignored.
using EmitProgress = std::function<void(const SearchProgress&)>;

/// Everything one search needs beyond the query.
struct SearchRequest {
  std::string op_id;
  std::string tab_id;
  std::string root;  ///< the resolved root location
  Query query;
  bool fresh = false;
  std::shared_ptr<vfs::Vfs> location;  ///< reaches every location (the router)
  std::shared_ptr<vfs::OperationControl> control;
  std::int64_t now_ms = 0;  ///< wall clock, read once
  /// The root's snapshot, loaded for an "index" search that found no reusable run.
  std::shared_ptr<const search_index::Snapshot> snapshot;
  /// Set for a tag search (a "tag:" text): whether an entry carries the tag. The text then names no
  /// pattern: every entry that carries the tag and passes the other filters is a hit.
  std::function<bool(const vfs::FileMeta&)> tagged;
};

/// Runs one search from the query's checks to its end. The checks fail in the order kind, engine, name
/// pattern, ignore set, content pattern, run (`kNoSnapshot`), with their messages; nothing is emitted and
/// the tab's result set stays after a failure. Once the checks pass the search does not fail: it answers
/// its final progress (no hits; every hit has gone out through `emit`).
[[nodiscard]] base::Result<SearchProgress> run_search(Searches& searches, SearchRequest request,
                                                      runtime::ElasticPool& pool, const EmitProgress& emit);

}  // namespace search
