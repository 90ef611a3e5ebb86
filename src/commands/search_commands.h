#pragma once
/// The search commands: search_stream runs one search in a tab and streams its hits as "search-results"
/// events; build_search_index saves the snapshot of a local folder for later "index" searches.

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "index/snapshot.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "runtime/pool.h"
#include "search/query.h"
#include "search/running.h"
#include "state/backend.h"

namespace tags {
class Tags;
}

namespace commands {

/// The snapshot root of a location: "local://" and its path for a folder on this computer; any other
/// location fails with "Snapshot indexes are available for local folders".
[[nodiscard]] base::Result<std::string> snapshot_root(const std::string& location);

/// Runs one search and answers its final progress (no hits). A text that begins with "tag:" (any case)
/// finds, below the root and as deep as the query goes, the items one of whose tags contains the rest of the
/// text (trimmed, without regard to case); only local items carry tags. Refusals: the tab's and the root's
/// failures, the registration's, the snapshot loader's, the tag file's, then the query's checks classified
/// for the root's location.
Outcome<JsonText> search_stream(state::Backend& backend, search::Searches& searches,
                                      operations::ActiveOperations& operations, const operations::EventSink& events,
                                      const search_index::Indexes& indexes, tags::Tags& tags, runtime::ElasticPool& pool,
                                      state::PaneSide side, const std::string& tab_id, search::Query query,
                                      const std::string& op_id, std::optional<bool> fresh);

/// Walks the folder (the tab's, or `root`) and saves its snapshot; answers the number of entries saved.
Outcome<std::uint64_t> build_search_index(state::Backend& backend, operations::ActiveOperations& operations,
                                                const search_index::Indexes& indexes, runtime::ElasticPool& pool,
                                                state::PaneSide side, const std::string& tab_id,
                                                const std::optional<std::string>& root, const std::string& op_id);

std::vector<CommandRow> search_commands(runtime::ElasticPool& pool);

}  // namespace commands
