/*
 * Turns a saved workspace, or a single location, into a window's first UI state, and separately
 * matches saved terminals to the tabs of that state. Tabs run from restore through
 * restore_saved_tabs and restore_tab to tab_at, and pane_of wraps the finished list. Terminals run
 * from collect_terminals to terminals_by_tab, which needs the finished state because it keys them
 * by the new tab ids. The two paths meet by position alone, so both must cut and order the saved
 * tabs alike.
 */
#include "session/restore.h"

#include <algorithm>
#include <string>

#include "failure/failure.h"
#include "location/location.h"
#include "router/router.h"
#include "router/typed_location.h"
#include "session/new_tab.h"

namespace session {
namespace {

std::vector<std::string> last_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> kept = entries;
  state::trim_history(kept);
  return kept;
}

// `tabs` must not be empty, or size() - 1 would wrap around and the index would lie past the end.
// A saved index of 7 with three tabs selects index 2.
state::PaneState pane_of(state::PaneSide side, std::vector<state::TabState> tabs, std::uint64_t active) {
  state::PaneState pane{side, 1, std::move(tabs), {}};
  std::size_t index = std::min<std::uint64_t>(active, pane.tabs.size() - 1);
  pane.active_tab_id = pane.tabs[index].id;
  return pane;
}

std::vector<state::TabState> restore_saved_tabs(state::Backend& backend, const SavedPane& pane) {
  std::vector<state::TabState> tabs;
  const std::size_t count = std::min(pane.tabs.size(), state::kMaxTabsPerPane);
  tabs.reserve(count);
  // Each call draws the next id, and saved tab i lands at position i, which pair_pane relies on.
  for (std::size_t i = 0; i < count; ++i) tabs.push_back(restore_tab(backend, pane.tabs[i]));
  return tabs;
}

// The tail of a scrollback that is at most `kMaxRestoredScrollback` bytes long, beginning at a line start
// when one lies in it, else at a character start.
std::string scrollback_tail(const std::string& text) {
  if (text.size() <= kMaxRestoredScrollback) return text;
  std::size_t start = text.size() - kMaxRestoredScrollback;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  // With 262150 bytes the cut starts at byte 6; if bytes 6 and 7 continue a character, it moves to
  // 8, and a line feed at 20 moves it to 21. The partial first line is dropped this way.
  std::size_t line_feed = text.find('\n', start);
  if (line_feed != std::string::npos) start = line_feed + 1;
  return text.substr(start);
}

std::optional<SavedTerminals> clean_terminals(const std::optional<SavedTerminals>& saved) {
  if (!saved) return std::nullopt;
  SavedTerminals cleaned = *saved;
  // The cut comes before the folder check, so a terminal without a folder uses up a place: 18
  // saved, with two such among the first 16, leave 14.
  if (cleaned.terminals.size() > kMaxRestoredTerminals) cleaned.terminals.resize(kMaxRestoredTerminals);
  std::erase_if(cleaned.terminals, [](const SavedTerminal& terminal) { return terminal.folder.empty(); });
  if (cleaned.terminals.empty()) return std::nullopt;
  for (SavedTerminal& terminal : cleaned.terminals) {
    if (terminal.scrollback) terminal.scrollback = scrollback_tail(*terminal.scrollback);
  }
  // The list is known to be non-empty here, so size() - 1 cannot wrap.
  cleaned.active = std::min<std::uint64_t>(cleaned.active, cleaned.terminals.size() - 1);
  return cleaned;
}

void pair_pane(TerminalMap& map, const state::PaneState& pane, const PaneTerminals& list) {
  // A pane that was given a home tab has an empty list, so the shorter length keeps the loop from
  // reading past it.
  const std::size_t count = std::min(pane.tabs.size(), list.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (list[i]) map.emplace(pane.tabs[i].id, *list[i]);
  }
}

}  // namespace

state::TabState tab_at(state::Backend& backend, std::string_view location) {
  state::TabState tab = session::new_tab_state(backend, location::canonical_location(location), {});
  tab.needs_listing = true;
  return tab;
}

state::UiState start_state_at(state::Backend& backend, std::string_view location) {
  // Separate statements fix the id order: the left tab draws its number before the right one.
  state::TabState left = tab_at(backend, location);
  state::TabState right = tab_at(backend, location);
  state::UiState ui;
  ui.revision = 1;
  ui.left_pane = pane_of(state::PaneSide::left, {std::move(left)}, 0);
  ui.right_pane = pane_of(state::PaneSide::right, {std::move(right)}, 0);
  ui.active_pane = state::PaneSide::left;
  return ui;
}

state::TabState restore_tab(state::Backend& backend, const SavedTab& saved) {
  state::TabState tab = tab_at(backend, saved.path);
  if (location::location_host_key(tab.current_path)) {
    // Listing it would connect (and an SSH tab would start ssh); the user opens it when wanted.
    tab.unavailable = failure::failure_from_message(std::string(kNotConnectedMessage));
    tab.needs_listing = false;
  }
  tab.back = last_entries(saved.back);
  tab.forward = last_entries(saved.forward);
  return tab;
}

base::Result<state::UiState> restore(state::Backend& backend, const Workspace& workspace) {
  // Saved tabs take their ids first, left pane before right; a home tab when the home folder is known.
  std::vector<state::TabState> left = restore_saved_tabs(backend, workspace.left);
  std::vector<state::TabState> right = restore_saved_tabs(backend, workspace.right);
  // Runs after both saved lists are built. If the left pane is empty and the right has two tabs
  // with ids n and n + 1, the left home tab gets n + 2. The home folder is looked up only for an
  // empty pane.
  for (auto* tabs : {&left, &right}) {
    if (!tabs->empty()) continue;
    auto home = backend.router->home();
    if (!home) return base::fail(std::move(home.error()));
    tabs->push_back(restore_tab(backend, SavedTab{*home, {}, {}, {}}));
  }
  state::UiState ui;
  ui.revision = 1;
  // Both lists hold at least one tab after the loop above, as pane_of requires.
  ui.left_pane = pane_of(state::PaneSide::left, std::move(left), workspace.left.active);
  ui.right_pane = pane_of(state::PaneSide::right, std::move(right), workspace.right.active);
  ui.active_pane = workspace.active == workspaces::PaneSide::left ? state::PaneSide::left : state::PaneSide::right;
  return ui;
}

PaneTerminals pane_terminals(const std::vector<SavedTab>& tabs) {
  PaneTerminals list;
  list.reserve(tabs.size());
  // A tab without usable terminals still adds an empty entry, so that list positions keep matching
  // tab positions.
  for (const SavedTab& tab : tabs) list.push_back(clean_terminals(tab.terminals));
  return list;
}

std::pair<PaneTerminals, PaneTerminals> collect_terminals(const Workspace& workspace) {
  auto first_tabs = [](const SavedPane& pane) {
    // Must be the same limit as in restore_saved_tabs, or entries would pair with the wrong tabs
    // or with none.
    const std::size_t count = std::min(pane.tabs.size(), state::kMaxTabsPerPane);
    return std::vector<SavedTab>(pane.tabs.begin(), pane.tabs.begin() + static_cast<std::ptrdiff_t>(count));
  };
  return {pane_terminals(first_tabs(workspace.left)), pane_terminals(first_tabs(workspace.right))};
}

TerminalMap terminals_by_tab(const state::UiState& ui, const std::pair<PaneTerminals, PaneTerminals>& lists) {
  TerminalMap map;
  pair_pane(map, ui.left_pane, lists.first);
  pair_pane(map, ui.right_pane, lists.second);
  return map;
}

}  // namespace session
