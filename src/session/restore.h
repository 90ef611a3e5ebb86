#pragma once
/// The first navigation state of a window: both panes at one location, or rebuilt from saved panes with
/// their histories. Nothing is listed and nothing connects: every tab is listed later at the interface's
/// request, and a tab on a server stays "Not connected" until the user opens it.
///
/// The terminals saved with the tabs are cleaned here and keyed by the new tab ids, for `Sessions` to keep
/// until the interface collects them.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "session/sessions.h"
#include "state/backend.h"
#include "state/records.h"

namespace session {

inline constexpr std::size_t kMaxRestoredTerminals = 16;
/// The most scrollback a restored terminal replays, in bytes.
inline constexpr std::size_t kMaxRestoredScrollback = 262144;
inline constexpr std::string_view kNotConnectedMessage =
    "Not connected: restoring a session never signs in to remote hosts";

/// A new tab at the canonical form of `location`, which still needs a listing. Never fails.
state::TabState tab_at(state::Backend& backend, std::string_view location);

/// The start state at one location: tab A (left) then tab B (right), revision 1, the left pane active.
state::UiState start_state_at(state::Backend& backend, std::string_view location);

/// A tab at the saved path with the last 50 entries of each history (kept as saved). A tab on a server
/// carries the "Not connected" failure and needs no listing, so that nothing connects to it until the user
/// asks; other tabs need a listing. The saved terminals are not used here.
state::TabState restore_tab(state::Backend& backend, const SavedTab& tab);

/// Both panes from saved panes: each keeps its first 40 saved tabs (left pane's tabs first in id order);
/// a pane without tabs gets one tab at the home folder, whose lookup failure fails the restore. The saved
/// active index is clamped to the last tab. Revision 1 everywhere; the caller installs the result.
[[nodiscard]] base::Result<state::UiState> restore(state::Backend& backend, const Workspace& workspace);

/// One entry per restored saved tab (the first 40), in tab order: its cleaned terminals, or none.
using PaneTerminals = std::vector<std::optional<SavedTerminals>>;

/// Cleans each tab's terminals: the first 16, then those with a folder; none when none is left; each
/// scrollback cut to its last 256 KiB (after the first line feed there, else at a character start); the
/// active index clamped to the last terminal.
PaneTerminals pane_terminals(const std::vector<SavedTab>& tabs);

/// `pane_terminals` of the left pane's and the right pane's first 40 tabs.
std::pair<PaneTerminals, PaneTerminals> collect_terminals(const Workspace& workspace);

/// Pairs each pane's tabs in order with that pane's list, keeping the entries that are present.
TerminalMap terminals_by_tab(const state::UiState& ui, const std::pair<PaneTerminals, PaneTerminals>& lists);

}  // namespace session
