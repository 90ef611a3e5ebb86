/*
 * Finds tabs in the two panes, adds new ones within the tab limit, and tells the router which
 * shown folders to watch. Lookups work on state the caller has already locked, while functions
 * given the backend take the navigation mutex, most of them through lock_ui. That mutex is not
 * recursive, so a caller holding it must not enter them. A failed lock or lookup is passed up
 * unchanged as the outer call's error.
 */
#include "navigation/tabs.h"

#include <utility>

#include "base/unicode.h"
#include "os/free_memory.h"
#include "router/router.h"

namespace navigation {

std::string no_tab_message(std::string_view tab_id) { return "no tab " + base::excerpt(tab_id); }
std::string tab_not_found_message(std::string_view tab_id) { return "tab " + base::excerpt(tab_id) + " not found"; }
std::string tab_limit_message() {
  return "A pane can contain at most " + std::to_string(state::kMaxTabsPerPane) + " tabs";
}

// The pointer aims into the vector itself, so inserting, removing or reordering tabs can leave it
// wrong.
Outcome<state::TabState*> find_pane_tab(std::vector<state::TabState>& tabs, std::string_view tab_id) {
  for (auto& tab : tabs) {
    if (tab.id == tab_id) return &tab;
  }
  return reject(base::ErrorKind::not_found, no_tab_message(tab_id));
}

Outcome<std::size_t> tab_index(const state::PaneState& pane, std::string_view tab_id) {
  for (std::size_t index = 0; index < pane.tabs.size(); ++index) {
    if (pane.tabs[index].id == tab_id) return index;
  }
  return reject(base::ErrorKind::not_found, no_tab_message(tab_id));
}

Outcome<state::PaneSide> find_tab(const state::UiState& ui, std::string_view tab_id) {
  for (state::PaneSide side : {state::PaneSide::left, state::PaneSide::right}) {
    for (const auto& tab : ui.pane(side).tabs) {
      if (tab.id == tab_id) return side;
    }
  }
  return reject(base::ErrorKind::not_found, tab_not_found_message(tab_id));
}

Outcome<state::TabState*> find_any_tab(state::UiState& ui, std::string_view tab_id) {
  auto side = find_tab(ui, tab_id);
  if (!side) return tl::unexpected(std::move(side.error()));
  return find_pane_tab(ui.pane(*side).tabs, tab_id);
}

Outcome<LockedUi> lock_ui(state::Backend& backend) {
  std::unique_lock lock(backend.navigation_mutex);
  if (!backend.ui) return reject(base::ErrorKind::other, std::string(kNotInitialized));
  // The lock moves into the answer, so the mutex stays held while the caller keeps it; `ui` must
  // not be used after that.
  return LockedUi{std::move(lock), &*backend.ui};
}

Outcome<void> check_tab_limit(state::Backend& backend, state::PaneSide side) {
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  // The answer can be outdated once the lock is released, which is why create_tab tests again: 39
  // tabs pass here, yet another thread may add the fortieth meanwhile.
  if (locked->ui->pane(side).tabs.size() >= state::kMaxTabsPerPane) return reject(base::ErrorKind::limit, tab_limit_message());
  return {};
}

Outcome<state::PaneReply> create_tab(state::Backend& backend, state::PaneSide side, state::TabState tab,
                                     const state::HeldListings& held) {
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  state::UiState& ui = *locked->ui;
  state::PaneState& pane = ui.pane(side);
  if (pane.tabs.size() >= state::kMaxTabsPerPane) return reject(base::ErrorKind::limit, tab_limit_message());
  // Raised only after the limit test, so a refused tab leaves the revision as it was.
  const std::uint64_t revision = ++ui.revision;
  pane.insert_tab(pane.tabs.size(), std::move(tab), revision);
  return state::pane_reply(pane, held);
}

Outcome<state::TabState> tab_snapshot(state::Backend& backend, std::string_view tab_id) {
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  auto tab = find_any_tab(*locked->ui, tab_id);
  if (!tab) return tl::unexpected(std::move(tab.error()));
  // The copy is made before `locked` is destroyed, thus still under the lock.
  return **tab;
}

void release_listing(state::EntryList entries) {
  // A listing another tab still shows is not freed here, so there is nothing to give back.
  const bool large = entries.size() >= kLargeListing && !entries.is_shared();
  // Size and sharing had to be read before this, as clearing loses them: 10,000 unshared entries
  // count as large, 9,999 do not.
  entries.clear();
  if (large) os::release_free_memory();
}

void watch_open_folders(state::Backend& backend) {
  // Callers on several threads (a listing's first batch, tab commands, refreshes) each hand over the set as
  // they collected it: collected and handed over in one turn, a set never replaces a newer one.
  std::lock_guard turn(backend.watch_mutex);
  std::vector<std::string> folders;
  {
    // This lock ends with its scope, so navigation is not held up by the router call. watch_mutex
    // comes first; taking the two in the opposite order elsewhere could deadlock.
    std::lock_guard lock(backend.navigation_mutex);
    if (!backend.ui) return;
    for (state::PaneSide side : {state::PaneSide::left, state::PaneSide::right}) {
      for (const auto& tab : backend.ui->pane(side).tabs) {
        if (!tab.needs_listing) folders.push_back(tab.current_path);
      }
    }
  }
  backend.router->watch_folders(folders);
}

}  // namespace navigation
