/*
 * Handles server locations in tabs under the navigation lock alone, with no call that lists a
 * folder. Preparing puts a location into a tab with a connect message in place of entries;
 * cancelling ends a run that the tab still waits for.
 */
#include "navigation/remote.h"

#include <utility>

#include "location/location.h"
#include "router/router.h"
#include "router/typed_location.h"
#include "session/new_tab.h"

namespace navigation {

Outcome<state::PaneState> prepare_remote_location(state::Backend& backend, state::PaneSide side,
                                                  const std::optional<std::string>& tab_id, const std::string& path) {
  if (!location::location_host_key(path)) return reject(base::ErrorKind::invalid_input, std::string(kOnlyServersPrepare));
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  state::UiState& ui = *locked->ui;
  state::PaneState& pane = ui.pane(side);
  state::TabState* tab = nullptr;
  if (tab_id) {
    auto found = find_pane_tab(pane.tabs, *tab_id);
    if (!found) return tl::unexpected(std::move(found.error()));
    tab = *found;
  } else if (pane.tabs.size() >= state::kMaxTabsPerPane) {
    return reject(base::ErrorKind::limit, tab_limit_message());
  }
  // Raised once the checks above have passed, so a rejected call leaves the state's revision as it
  // was.
  const std::uint64_t revision = ++ui.revision;
  const failure::Failure connect = failure::failure_from_message(std::string(kConnectToBrowse));
  if (tab) {
    // Beginning a listing and releasing its guard at once ends a run still going on the tab and
    // starts none in its place.
    state::ListingGuard(tab->begin_listing()).release();
    // Preparing the folder the tab already shows adds no history entry and keeps its entries.
    if (tab->current_path != path) {
      tab->push_history();
      tab->set_location(*backend.router, path, {});
    }
    tab->unavailable = connect;
    tab->awaiting_connect = true;
    tab->loading = false;
    tab->revision = revision;
    pane.revision = revision;
  } else {
    state::TabState created = session::new_tab_state(backend, path, {});
    created.unavailable = connect;
    created.awaiting_connect = true;
    pane.insert_tab(pane.tabs.size(), std::move(created), revision);
  }
  return pane;
}

Outcome<state::TabState> cancel_navigation(state::Backend& backend, const std::string& tab_id,
                                           const std::string& path, const std::string& request_id) {
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  auto found = find_any_tab(*locked->ui, tab_id);
  if (!found) return tl::unexpected(std::move(found.error()));
  state::TabState& tab = **found;
  // A cancel that comes late, after another request took over the tab, carries the old id and
  // falls through to the plain answer.
  if (tab.current_path == path && tab.pending_request == request_id) {
    const std::uint64_t revision = ++locked->ui->revision;
    tab.listing_token.request_stop();
    // A refresh pass that noted the old number leaves this tab alone when it applies its results.
    ++tab.listing_seq;
    tab.listing_active->store(false);
    tab.loading = false;
    tab.revision = revision;
  }
  return tab;
}

}  // namespace navigation
