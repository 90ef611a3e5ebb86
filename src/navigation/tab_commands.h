#pragma once
/// The tab commands: new, close, reopen, activate, reorder and move tabs, and activate a pane. Each change
/// is made under the navigation lock and stamped with one new revision. A pane never becomes empty: closing
/// or moving away its last tab puts a replacement in its place in the same step.
///
/// The commands that answer panes take the tab records the page holds (`held`): a tab the page holds at its
/// current revision is answered without its files, so a pane answer costs the same with or without a large
/// listing in it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "navigation/tabs.h"
#include "runtime/pool.h"
#include "search/running.h"
#include "session/sessions.h"
#include "state/backend.h"

namespace navigation {

inline constexpr std::size_t kMaxClosedTabs = 20;
inline constexpr std::string_view kNoClosedTab = "No recently closed tab";
inline constexpr std::string_view kPaneChangedWhileClosing = "pane changed while closing tab, try again";
inline constexpr std::string_view kNotConnectedOnRestore =
    "Not connected: restoring a session never signs in to remote hosts";
inline constexpr std::string_view kListingIncomplete = "Folder listing is incomplete; refresh to load all entries";

/// The answer of set_active_tab: {"id","revision","active_tab_id"}.
struct ActiveTab {
  state::PaneSide pane = state::PaneSide::left;
  std::uint64_t revision = 0;
  std::string active_tab_id;
};

/// {"id","revision","active_tab_id"}: a pane's record without its tabs.
constexpr auto json_shape(const ActiveTab*) {
  using base::json_member;
  return base::json_record<ActiveTab>("ActiveTab", base::JsonForms::object, json_member<&ActiveTab::pane>("id"),
                                      json_member<&ActiveTab::revision>("revision"),
                                      json_member<&ActiveTab::active_tab_id>("active_tab_id"));
}
std::string serialize_active_tab(const ActiveTab& active);

/// Appends a tab showing `path` to the pane once its listing could be opened and its first entries read
/// (opening a server's backend when needed); a folder that cannot be listed is refused with the listing's
/// failure and kind. When another tab of either pane shows the whole current listing of the same folder on
/// this computer, the new tab takes a copy of it and needs no listing; when the page holds that tab's
/// record at its revision, the answer names it in `listings_shared` instead of carrying the files.
/// Otherwise the tab holds no entries yet and needs its listing: the interface loads it in full like a
/// restored tab, in batches, so a large folder never holds up the answer. Either way the tab follows its
/// folder's changes like every shown tab.
Outcome<state::PaneReply> new_tab(state::Backend& backend, state::PaneSide side, const std::string& path,
                                  const state::HeldListings& held = {});

/// Closes the tab, records it among the recently closed tabs (at most 20) and stops its listing and its
/// search. The only tab of a pane is replaced by a tab at the home folder, listed before anything closes.
/// The closed tab's entries are freed on `release_on` when given, so that a large listing's freeing never
/// holds up the answer; without it, or when the pool takes no more work, before the answer.
Outcome<state::PaneReply> close_tab(state::Backend& backend, session::Sessions& sessions,
                                    search::Searches* searches, state::PaneSide side,
                                    const std::string& tab_id, const state::HeldListings& held = {},
                                    runtime::WorkerPool* release_on = nullptr);

/// Rebuilds the newest recently closed tab at the end of the pane, without connecting to any server: a
/// server location comes back with no entries and "Not connected: ..."; a local folder that is missing or
/// denied comes back at its nearest ancestor that can be listed. A record that cannot be placed is kept.
Outcome<state::PaneReply> reopen_tab(state::Backend& backend, session::Sessions& sessions, state::PaneSide side,
                                     const state::HeldListings& held = {});

Outcome<ActiveTab> set_active_tab(state::Backend& backend, state::PaneSide side, const std::string& tab_id);
Outcome<void> set_active_pane(state::Backend& backend, state::PaneSide side);
/// Puts the tab at min(index, tabs - 1) of its pane; the active tab stays.
Outcome<state::PaneReply> reorder_tab(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                      std::uint64_t index, const state::HeldListings& held = {});
/// Moves the tab to the other pane at `index` (none: the end), keeping its id, history, entries and running
/// listing; the destination becomes the active pane. Answers the source pane, then the destination. The
/// moved tab's new revision changes nothing in its files: held at its revision before the move, it is
/// answered without them.
Outcome<std::pair<state::PaneReply, state::PaneReply>> move_tab(state::Backend& backend, state::PaneSide side,
                                                                const std::string& tab_id,
                                                                std::optional<std::uint64_t> index,
                                                                const state::HeldListings& held = {});

}  // namespace navigation
