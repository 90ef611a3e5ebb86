/*
 * Builds a tab record whose id comes from an atomic counter step, so concurrent callers get
 * different ids, then sets its location.
 */
#include "session/new_tab.h"

#include <utility>

#include "router/router.h"

namespace session {

state::TabState new_tab_state(state::Backend& backend, std::string location, state::EntryList entries) {
  state::TabState tab;
  tab.id = "tab-" + std::to_string(backend.next_tab_number.fetch_add(1));
  tab.revision = 1;
  tab.set_location(*backend.router, std::move(location), std::move(entries));
  return tab;
}

}  // namespace session
