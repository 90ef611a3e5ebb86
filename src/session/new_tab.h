#pragma once
/// The one constructor of tab records, shared by the restore of a window's first state and by every
/// navigation command that opens a tab.

#include <string>
#include <vector>

#include "state/backend.h"
#include "state/records.h"
#include "vfs/records.h"

namespace session {

/// A new tab: id "tab-" + the next number of the process-wide counter, revision 1, fresh listing flag and
/// token, empty histories, then `TabState::set_location` with `location` and `entries`. Never fails; the
/// caller inserts it with `PaneState::insert_tab`. Entries held by another tab stay shared with it.
state::TabState new_tab_state(state::Backend& backend, std::string location, state::EntryList entries);

}  // namespace session
