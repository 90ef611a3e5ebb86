#pragma once
/// Questions about listings that start no listing run and change nothing: a tab's record, the entries or
/// sub-folders of any location, and whether a location can be browsed.

#include <string>
#include <vector>

#include "navigation/tabs.h"
#include "state/backend.h"

namespace navigation {

/// The tab as the back end holds it now, files included (also while it is still loading).
Outcome<state::TabState> tab_listing(state::Backend& backend, const std::string& tab_id);

/// Every entry of the resolved folder, in the location's order, hidden ones included.
Outcome<std::vector<vfs::FileMeta>> list_entries(router::Router& router, const std::string& path);

/// The folder entries of the resolved folder (`is_dir` alone decides) from its names listing: name, path,
/// kinds and hidden, every other field empty; in the order that listing gives them.
Outcome<std::vector<vfs::FileMeta>> list_dirs(router::Router& router, const std::string& path);

/// True when the location, taken as passed, can be listed (its names listing succeeds); every failure
/// answers false.
bool can_browse(router::Router& router, const std::string& path);

}  // namespace navigation
