#pragma once
/// The navigation commands: folder changes and history steps streamed to the tab, tab loading, listing
/// queries, server locations in tabs, the tab commands, and location_capabilities. They take the back end's
/// navigation state under the key "backend" and the window's session under "sessions".

#include <vector>

#include "commands/dispatcher.h"
#include "runtime/pool.h"

namespace commands {

/// Streamed listings race their waits, and refreshes list their folders, on `listing_pool`, which must outlive
/// the rows.
std::vector<CommandRow> navigation_commands(runtime::ElasticPool& listing_pool);

}  // namespace commands
