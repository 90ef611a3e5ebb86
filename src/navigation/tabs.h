#pragma once
/// The shared operations on the navigation state: finding tabs, the tab limit, inserting a new tab (built by
/// `session::new_tab_state`), copies for replies, and handing the shown folders to the change watcher.
///
/// Functions that take `state::Backend` take its navigation lock themselves; the others run under the
/// caller's lock. Every failure is a `failure::Failure` made from the message.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

#include "failure/failure.h"
#include "state/backend.h"
#include "state/records.h"

namespace navigation {

using failure::Outcome;

inline constexpr std::string_view kNotInitialized = "state not initialized";

/// A rejection made from an error (its kind kept) or from a message of the command's own.
using failure::reject;

/// "no tab {}", "tab {} not found", "A pane can contain at most 40 tabs".
std::string no_tab_message(std::string_view tab_id);
std::string tab_not_found_message(std::string_view tab_id);
std::string tab_limit_message();

/// The tab of one pane whose id equals `tab_id`, or "no tab {}".
Outcome<state::TabState*> find_pane_tab(std::vector<state::TabState>& tabs, std::string_view tab_id);
/// Its position in the pane, or "no tab {}".
Outcome<std::size_t> tab_index(const state::PaneState& pane, std::string_view tab_id);
/// The pane holding the tab, left first, or "tab {} not found".
Outcome<state::PaneSide> find_tab(const state::UiState& ui, std::string_view tab_id);
/// `find_tab`, then `find_pane_tab` in that pane.
Outcome<state::TabState*> find_any_tab(state::UiState& ui, std::string_view tab_id);

/// The navigation lock held, with the state present; "state not initialized" otherwise.
struct LockedUi {
  std::unique_lock<std::mutex> lock;
  state::UiState* ui = nullptr;
};
Outcome<LockedUi> lock_ui(state::Backend& backend);

/// Takes the lock; fails with the tab limit message when the pane already holds 40 tabs.
Outcome<void> check_tab_limit(state::Backend& backend, state::PaneSide side);

/// Takes the lock; the limit test again, then raises the revision, appends `tab` to the pane (active, both
/// stamped) and answers a reply copy of the pane without the listings the page holds (`held`).
Outcome<state::PaneReply> create_tab(state::Backend& backend, state::PaneSide side, state::TabState tab,
                                     const state::HeldListings& held = {});

/// Takes the lock; a copy of the tab wherever it is.
Outcome<state::TabState> tab_snapshot(state::Backend& backend, std::string_view tab_id);

/// Drops a holder of a listing that a tab showed, freeing the entries when no other tab or copy shares
/// them. After freeing a large listing (at least `kLargeListing` entries) the memory the allocator keeps is
/// given back to the system, which takes tens of milliseconds at 100,000 entries: call it outside the
/// navigation lock.
inline constexpr std::size_t kLargeListing = 10'000;
void release_listing(state::EntryList entries);

/// Takes the lock; the current_path of every tab that does not need a listing, left pane first, display
/// order, duplicates kept; hands the list to `Router::watch_folders` after releasing the lock. Calls from
/// several threads take turns, so the set handed over last is the one collected last. Does nothing before
/// the state exists.
void watch_open_folders(state::Backend& backend);

}  // namespace navigation
