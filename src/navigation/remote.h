#pragma once
/// Server locations in tabs: showing a server folder in a tab without connecting, and stopping a tab's
/// connect run by the request id the interface gave it.

#include <optional>
#include <string>

#include "navigation/tabs.h"
#include "state/backend.h"

namespace navigation {

inline constexpr std::string_view kOnlyServersPrepare = "Only server locations can be prepared without connecting";
inline constexpr std::string_view kConnectToBrowse = "Connect to browse this folder";

/// Puts the server location `path` into the tab `tab_id` of the pane (or, without an id, into a new last
/// tab of the pane, which becomes active) with "Connect to browse this folder" and awaiting_connect, and
/// answers a copy of the pane. Never connects and never waits: title, crumbs and capabilities come from the
/// location text. Stops a living run of the tab.
Outcome<state::PaneState> prepare_remote_location(state::Backend& backend, state::PaneSide side,
                                                  const std::optional<std::string>& tab_id, const std::string& path);

/// Stops the tab's connect run when the tab still shows `path` and its pending request is `request_id`
/// (new revision, token cancelled, listing number raised, not loading); otherwise changes nothing. Answers
/// the tab.
Outcome<state::TabState> cancel_navigation(state::Backend& backend, const std::string& tab_id,
                                           const std::string& path, const std::string& request_id);

}  // namespace navigation
