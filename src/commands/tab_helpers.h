#pragma once
/// The command layer's view of a tab: its location, and the entries a selection of its names stands for.
/// Both hold the navigation lock only while they read the tab.

#include <string>
#include <vector>

#include "commands/binding.h"
#include "operations/change_step.h"
#include "state/backend.h"
#include "vfs/records.h"

namespace commands {

inline constexpr std::string_view kSearchResultExpired = "search result expired; search again";
inline constexpr std::string_view kSearchResultChanged = "search result changed; search again";

/// A copy of the tab's current location. Fails with "state not initialized" or "no tab {}" (only the named
/// pane is searched).
Outcome<std::string> tab_location(state::Backend& backend, state::PaneSide side, const std::string& tab_id);

/// A tab's location and the entries a list of its names stands for.
struct Selection {
  std::string location;
  std::vector<vfs::FileMeta> entries;  ///< one per name, in the order of the names
};

/// The tab's location and one entry per name (duplicates repeat). A name that is not in the listing fails
/// with "{name} is not in {location}"; a name that several entries show (names that are not valid UTF-8
/// are shown alike) fails with `os::look_alike_refusal` of its path, since no one can say which is meant; a
/// search result reference ("@search/" ...) names the item recorded under it in the tab's result set, read
/// again: "search result expired; search again" when the set has no such reference, "search result changed;
/// search again" when the item cannot be read or differs in kind, size, modification time or mode; these
/// failures come before any "is not in".
Outcome<Selection> resolve_selection(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                           const std::vector<std::string>& names);

/// `resolve_selection` as a change's step takes it: a failure becomes the error of the kind it stands for
/// (`failure::error_kind_of`), its message kept, which the step's run records and answers.
base::Result<operations::SelectedEntries> selected_entries(state::Backend& backend, state::PaneSide side,
                                                           const std::string& tab_id,
                                                           const std::vector<std::string>& names);

/// `tab_location` likewise.
base::Result<std::string> tab_folder(state::Backend& backend, state::PaneSide side, const std::string& tab_id);

}  // namespace commands
