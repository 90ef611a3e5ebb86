#pragma once
/// Bringing tabs up to date after their folders changed. A pass collects the tabs to refresh under the
/// navigation lock, refreshes each distinct folder once without the lock (at most 8 at a time; from the
/// watcher's change list when allowed, by a full listing otherwise), then applies the results under the lock
/// to the tabs that did not change meanwhile, and answers what changed as a `StateDelta` stamped with one new
/// revision. A folder whose listing fails as missing or denied moves its tabs to the nearest ancestor that
/// lists; any other failure (an unreachable server or mount) leaves its tabs as they are.

#include <optional>
#include <string>
#include <vector>

#include "navigation/tabs.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "state/deltas.h"
#include "state/records.h"

namespace navigation {

/// The most folders one pass refreshes at the same time.
inline constexpr std::size_t kRefreshParallelism = 8;

/// Refreshes the tabs whose current_path is one of `folders` exactly (every tab when none), except tabs that
/// need their first listing or are listing now. The folders are listed on `pool`, an elastic pool, since a
/// listing may wait on a slow mount or server. Only with `allow_incremental` may a watched local folder be
/// refreshed from its change list, and only when no pass without it (a reload) collected a tab of it since the
/// tab last took a whole listing: a later pass takes the tab over from the reload, so it lists in full in the
/// reload's place. Fails only with "state not initialized".
Outcome<state::StateDelta> refresh_tabs(state::Backend& backend, runtime::ElasticPool& pool,
                                        const std::optional<std::vector<std::string>>& folders, bool allow_incremental);

/// Refreshes every tab and answers a copy of the whole state taken after the refresh.
Outcome<state::UiState> refresh_all_tabs(state::Backend& backend, runtime::ElasticPool& pool);

/// Refreshes the tabs a change touched: those showing the parent or grandparent of a changed path, a changed
/// path or anything inside one (a tab inside an archive counts as showing the archive file), the Recycle Bin
/// when `trash_changed`, and every local tab when `refresh_local`.
Outcome<state::StateDelta> refresh_changed_folders(state::Backend& backend, runtime::ElasticPool& pool,
                                                   const std::vector<std::string>& paths, bool trash_changed,
                                                   bool refresh_local);

}  // namespace navigation
