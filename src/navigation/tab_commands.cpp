/*
 * Opens, closes, reopens, activates, reorders and moves tabs. Folders are read while the
 * navigation lock is not held, so what was checked before such a read is checked again once the
 * lock is taken for the change. A change raises the state's revision after its checks have passed.
 * Closed tabs are kept in a list under a mutex of its own: closing adds to its end and reopening
 * takes from there. Commands that add a tab to a pane or take one out finish with
 * watch_open_folders, after the lock's scope has ended.
 */
#include "navigation/tab_commands.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "base/json_write.h"
#include "location/location.h"
#include "router/connect.h"
#include "router/router.h"
#include "router/typed_location.h"
#include "session/new_tab.h"

namespace navigation {
namespace {

state::PaneSide other_side(state::PaneSide side) {
  return side == state::PaneSide::left ? state::PaneSide::right : state::PaneSide::left;
}

/// The last `kMaxHistoryEntries` entries, in order.
std::vector<std::string> last_history(const std::vector<std::string>& entries) {
  std::vector<std::string> kept = entries;
  state::trim_history(kept);
  return kept;
}

/// Whether the folder can be listed, asked of its listing's first batch alone: a large folder is not read
/// whole for it. Fails as its listing fails.
base::Status check_readable(router::Router& router, const std::string& location) {
  auto opened = router.list_dir_stream(location);
  if (!opened) return base::fail(opened.error());
  // No batch at all counts as readable; an error in place of the first batch is what fails the
  // check.
  std::optional<base::Result<vfs::ListingBatch>> first = (*opened)->next();
  // Dropping the stream stops the rest of the listing.
  if (first && !*first) return base::fail(first->error());
  return {};
}

/// A tab of either pane (left first) whose files a new tab of `location` may take instead of listing the
/// folder: one that shows the whole listing of that folder, not streaming, not failed, not cut short, on
/// this computer, where the change watcher keeps every tab of the folder current from the same change
/// list; a tab whose record the page holds at its revision first, since the page then has its files. None
/// while a refresh pass runs: a pass collects its tabs before it lists, so a copy made meanwhile would miss
/// its changes. Runs under the navigation lock.
const state::TabState* listing_to_share(const state::Backend& backend, const std::string& location,
                                        const state::HeldListings& held) {
  if (!location::local_path_of(location) || backend.refresh_passes_running.load() > 0) return nullptr;
  const state::TabState* found = nullptr;
  for (state::PaneSide side : {state::PaneSide::left, state::PaneSide::right}) {
    for (const state::TabState& tab : backend.ui->pane(side).tabs) {
      const bool whole = tab.current_path == location && !tab.needs_listing && !tab.loading && !tab.unavailable &&
                         !tab.partial && !tab.awaiting_connect && !tab.listing_active->load();
      if (!whole) continue;
      // A tab the page holds ends the search at once, even when an earlier tab matched: with a
      // plain match in the left pane and a held one in the right, the right one is answered.
      // Without a held one, the first match found is used.
      if (state::page_holds_listing(held, tab)) return &tab;
      if (!found) found = &tab;
    }
  }
  return found;
}

}  // namespace

std::string serialize_active_tab(const ActiveTab& active) {
  base::JsonWriter out;
  base::write_json_value(out, active);
  return out.take();
}

Outcome<state::PaneReply> new_tab(state::Backend& backend, state::PaneSide side, const std::string& path,
                                  const state::HeldListings& held) {
  // An early answer that spares a full pane the folder checks below. It does not reserve a place,
  // so the limit is tested again under the lock: with one place free, two calls can both pass
  // here, and the later one is turned down there.
  if (auto room = check_tab_limit(backend, side); !room) return tl::unexpected(std::move(room.error()));
  router::Router& router = *backend.router;
  auto parsed = location::parse_location(path);
  if (!parsed) return reject(std::move(parsed.error()));
  // The steps from parsing to the read check each end the call with their own error before a tab
  // record is made, so a path that cannot be opened leaves no tab behind.
  if (auto opened = router::backend_for_path(router, *parsed); !opened) return reject(std::move(opened.error()));
  auto location = router.resolve(*parsed);
  if (!location) return reject(std::move(location.error()));
  if (auto readable = check_readable(router, *location); !readable) return reject(std::move(readable.error()));
  state::TabState tab = session::new_tab_state(backend, std::move(*location), {});
  // Marks the tab as waiting for its first listing, which also keeps refresh passes off it. The
  // mark is taken back below when another tab's files can be used.
  tab.needs_listing = true;

  std::optional<state::PaneReply> answer;
  {
    auto locked = lock_ui(backend);
    if (!locked) return tl::unexpected(std::move(locked.error()));
    state::UiState& ui = *locked->ui;
    state::PaneState& pane = ui.pane(side);
    if (pane.tabs.size() >= state::kMaxTabsPerPane) return reject(base::ErrorKind::limit, tab_limit_message());
    state::SharedListings shared;
    // The source points into a pane's tabs, which the insert below may move in memory, so
    // everything needed from it is taken before that insert.
    if (const state::TabState* source = listing_to_share(backend, tab.current_path, held)) {
      tab.files = source->files;
      tab.needs_listing = false;
      // The pair of new id and source id is noted only for a source whose files the page has,
      // since the page could not find the files under the source's id otherwise.
      if (state::page_holds_listing(held, *source)) shared.emplace(tab.id, source->id);
    }
    const std::uint64_t revision = ++ui.revision;
    pane.insert_tab(pane.tabs.size(), std::move(tab), revision);
    answer = state::pane_reply(pane, held, shared);
  }
  watch_open_folders(backend);
  return std::move(*answer);
}

Outcome<state::PaneReply> close_tab(state::Backend& backend, session::Sessions& sessions,
                                    search::Searches* searches, state::PaneSide side,
                                    const std::string& tab_id, const state::HeldListings& held,
                                    runtime::WorkerPool* release_on) {
  // Decides only whether a replacement is prepared. The pane can change once this lock is dropped,
  // so the tab and the count are looked up again before closing.
  std::size_t count = 0;
  {
    auto locked = lock_ui(backend);
    if (!locked) return tl::unexpected(std::move(locked.error()));
    state::PaneState& pane = locked->ui->pane(side);
    if (auto found = find_pane_tab(pane.tabs, tab_id); !found) return tl::unexpected(std::move(found.error()));
    count = pane.tabs.size();
  }
  std::optional<state::TabState> replacement;
  // A pane keeps at least one tab, so closing its last one puts a tab of the home folder in its
  // place. Home is listed here, between the two locks, so that a slow read does not hold up other
  // commands. When home cannot be found or listed, the close fails and the tab stays.
  if (count == 1) {
    auto home = backend.router->home();
    if (!home) return reject(std::move(home.error()));
    auto entries = backend.router->list_dir(*home);
    if (!entries) return reject(std::move(entries.error()));
    replacement = session::new_tab_state(backend, std::move(*home), std::move(*entries));
  }

  std::optional<state::PaneReply> answer;
  state::EntryList left_behind;
  {
    auto locked = lock_ui(backend);
    if (!locked) return tl::unexpected(std::move(locked.error()));
    state::UiState& ui = *locked->ui;
    state::PaneState& pane = ui.pane(side);
    auto index = tab_index(pane, tab_id);
    if (!index) return tl::unexpected(std::move(index.error()));
    // Reached when the pane had more tabs at the first look and has one now: seen with two, then
    // one closed by another call, there is no replacement to put in. In the opposite case, one tab
    // then and two now, the prepared replacement is dropped unused.
    if (pane.tabs.size() == 1 && !replacement) return reject(base::ErrorKind::other, std::string(kPaneChangedWhileClosing));
    const std::uint64_t revision = ++ui.revision;
    if (pane.tabs.size() == 1) {
      replacement->revision = revision;
      // Added at the end and before the removal, so the index found above still names the tab to
      // close and the pane is not empty in between.
      pane.tabs.push_back(std::move(*replacement));
    }
    state::TabState closed = pane.remove_tab(*index, revision);
    closed.listing_token.request_stop();
    // Taken out of the record so that freeing a large listing happens after the lock is released.
    left_behind = std::move(closed.files);
    {
      // Taken while the navigation lock is held. The reopen command holds this mutex only in short
      // scopes that do not take the navigation lock, so the two cannot wait for each other; new
      // code must keep that order.
      std::lock_guard closed_lock(sessions.closed_tabs_mutex);
      // Measured before the new record is added: a full list grows by one and then loses its
      // front, the tab closed longest ago, so it ends at the limit again.
      const bool full = sessions.closed_tabs.size() >= kMaxClosedTabs;
      sessions.closed_tabs.push_back(
          session::SavedTab{std::move(closed.current_path), std::move(closed.back), std::move(closed.forward), {}});
      if (full) sessions.closed_tabs.erase(sessions.closed_tabs.begin());
    }
    answer = state::pane_reply(pane, held);
  }
  // Copyable for the pool's job; freed here when the pool takes no more work.
  auto release = [entries = std::make_shared<state::EntryList>(std::move(left_behind))] {
    release_listing(std::move(*entries));
  };
  if (!release_on || !release_on->post(release)) release();
  // The tab's search results go with it, and its run is stopped.
  if (searches) {
    search::forget_tab_results(*searches, tab_id);
    search::remove_tab_search(*searches, tab_id);
  }
  watch_open_folders(backend);
  return std::move(*answer);
}

Outcome<state::PaneReply> reopen_tab(state::Backend& backend, session::Sessions& sessions, state::PaneSide side,
                                     const state::HeldListings& held) {
  // Tested before a record is taken off the closed list, so a pane already full leaves that list
  // untouched.
  if (auto room = check_tab_limit(backend, side); !room) return tl::unexpected(std::move(room.error()));
  session::SavedTab saved;
  {
    std::lock_guard lock(sessions.closed_tabs_mutex);
    if (sessions.closed_tabs.empty()) return reject(base::ErrorKind::not_found, std::string(kNoClosedTab));
    saved = std::move(sessions.closed_tabs.back());
    sessions.closed_tabs.pop_back();
  }

  router::Router& router = *backend.router;
  // A copy, as are the histories below: the saved record must stay whole, because it goes back on
  // the list if the tab cannot be created.
  std::string location = saved.path;
  std::vector<vfs::FileMeta> entries;
  std::optional<failure::Failure> unavailable;
  // A server folder is not contacted here. Its tab opens without entries and with the
  // not-connected message.
  if (location::location_host_key(location)) {
    unavailable = failure::failure_from_message(std::string(kNotConnectedOnRestore));
  } else {
    // Climbs until a folder lists or there is nowhere further to go. With folder c inside b inside
    // a, and b deleted, c fails, b fails, and a is listed and becomes the tab's location.
    while (true) {
      auto listed = router.list_dir(location);
      if (listed) {
        entries = std::move(*listed);
        break;
      }
      // Only a folder that is missing or denied moves up; any other failure keeps the folder, unavailable.
      const bool folder_gone = listed.error().kind == base::ErrorKind::not_found ||
                               listed.error().kind == base::ErrorKind::permission;
      std::optional<std::string> above;
      if (folder_gone && location::local_path_of(location)) {
        above = router.breadcrumb_parent(location);
      }
      // No parent was looked up or none exists, so the last location tried is kept, with its error
      // as the reason it shows no entries.
      if (!above) {
        unavailable = failure::failure_from_error(std::move(listed.error()));
        break;
      }
      location = std::move(*above);
    }
  }
  state::TabState tab = session::new_tab_state(backend, std::move(location), std::move(entries));
  tab.unavailable = std::move(unavailable);
  tab.back = last_history(saved.back);
  tab.forward = last_history(saved.forward);

  auto pane = create_tab(backend, side, std::move(tab), held);
  // Puts the record back at the end, so the next reopen tries the same tab again.
  if (!pane) {
    std::lock_guard lock(sessions.closed_tabs_mutex);
    sessions.closed_tabs.push_back(std::move(saved));
    return pane;
  }
  watch_open_folders(backend);
  return pane;
}

Outcome<ActiveTab> set_active_tab(state::Backend& backend, state::PaneSide side, const std::string& tab_id) {
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  state::PaneState& pane = locked->ui->pane(side);
  // An unknown id is turned down before anything is written, so the pane keeps its active tab and
  // its revision.
  if (auto found = find_pane_tab(pane.tabs, tab_id); !found) return tl::unexpected(std::move(found.error()));
  const std::uint64_t revision = ++locked->ui->revision;
  pane.active_tab_id = tab_id;
  pane.revision = revision;
  return ActiveTab{side, revision, tab_id};
}

Outcome<void> set_active_pane(state::Backend& backend, state::PaneSide side) {
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  locked->ui->active_pane = side;
  // Only the state's revision is raised: the tabs of both panes are as before, so the panes keep
  // theirs.
  ++locked->ui->revision;
  return {};
}

Outcome<state::PaneReply> reorder_tab(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                      std::uint64_t index, const state::HeldListings& held) {
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  state::PaneState& pane = locked->ui->pane(side);
  auto at = tab_index(pane, tab_id);
  if (!at) return tl::unexpected(std::move(at.error()));
  const std::uint64_t revision = ++locked->ui->revision;
  state::TabState moved = std::move(pane.tabs[*at]);
  pane.tabs.erase(pane.tabs.begin() + static_cast<std::ptrdiff_t>(*at));
  // The index counts places after the tab has been taken out. With tabs A, B, C, D, moving A to 2
  // leaves B, C, D and gives B, C, A, D; an index of 9 is cut to 3, the end. The smaller value is
  // picked in 64 bits, before the cast, so a huge index is not shortened to a wrong place.
  const std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(index, pane.tabs.size()));
  pane.tabs.insert(pane.tabs.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  // The moved tab keeps its own revision, since its contents are the same; only the order in the
  // pane is new.
  pane.revision = revision;
  return state::pane_reply(pane, held);
}

Outcome<std::pair<state::PaneReply, state::PaneReply>> move_tab(state::Backend& backend, state::PaneSide side,
                                                                const std::string& tab_id,
                                                                std::optional<std::uint64_t> index,
                                                                const state::HeldListings& held) {
  std::optional<std::pair<state::PaneReply, state::PaneReply>> answer;
  {
    auto locked = lock_ui(backend);
    if (!locked) return tl::unexpected(std::move(locked.error()));
    state::UiState& ui = *locked->ui;
    state::PaneState& source = ui.pane(side);
    state::PaneState& destination = ui.pane(other_side(side));
    if (destination.tabs.size() >= state::kMaxTabsPerPane) return reject(base::ErrorKind::limit, tab_limit_message());
    auto at = tab_index(source, tab_id);
    if (!at) return tl::unexpected(std::move(at.error()));
    const std::uint64_t revision = ++ui.revision;
    state::SharedListings shared;
    // The source pane must not end up empty, so its only tab leaves behind a new tab of the same
    // folder, made from the same entries without listing it again.
    if (source.tabs.size() == 1) {
      const state::TabState& moving = source.tabs[*at];
      state::TabState replacement = session::new_tab_state(backend, moving.current_path, moving.files);
      // The page has these files as the moved tab's.
      if (state::page_holds_listing(held, moving)) shared.emplace(replacement.id, moving.id);
      replacement.partial = moving.partial;  // the same entries, as much of the folder as before
      if (moving.unavailable) {
        replacement.unavailable = moving.unavailable;
      } else if (moving.loading) {
        // The moved tab takes its running listing along and the replacement has none, so its
        // entries would stay incomplete without a word. A failure the tab already shows is copied
        // instead.
        replacement.unavailable = failure::failure_from_message(std::string(kListingIncomplete));
      }
      replacement.revision = revision;
      // Adding to the tabs may move them in memory, so the reference to the moving tab must not be
      // used after this; its index still holds, as the new tab goes to the end.
      source.tabs.push_back(std::move(replacement));
    }
    // The move stamps the tab with the new revision and changes nothing in its files.
    state::HeldListings held_after = held;
    // If the page holds the tab at revision 7, the tab is at 7 and the move makes it 12, the entry
    // becomes 12 and the files still count as held. An entry at 6 was already out of date and
    // stays so.
    if (auto found = held_after.find(tab_id); found != held_after.end() && found->second == source.tabs[*at].revision) {
      found->second = revision;
    }
    state::TabState moved = source.remove_tab(*at, revision);
    const std::size_t to =
        index ? static_cast<std::size_t>(std::min<std::uint64_t>(*index, destination.tabs.size())) : destination.tabs.size();
    destination.insert_tab(to, std::move(moved), revision);
    ui.active_pane = destination.id;
    // The source pane is answered with the page's holdings as they came, plus the replacement's
    // pairing; the destination needs the adjusted ones, because the moved tab now bears the new
    // revision.
    answer.emplace(state::pane_reply(source, held, shared), state::pane_reply(destination, held_after));
  }
  watch_open_folders(backend);
  return std::move(*answer);
}

}  // namespace navigation
