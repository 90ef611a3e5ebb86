/*
 * Builds the rows through which the page moves through folders and manages its tabs. The handlers
 * hold little logic: they turn page arguments into calls on the navigation layer and turn its
 * result into JSON text with the small answer helpers at the top, which also pass failures
 * through. Folder changes, history steps, server connects and tab loads send updates through a
 * channel while they run and still end with one reply. Many tab commands also accept the revisions
 * the page already holds, so that their replies can leave those files out.
 */
#include "commands/navigation_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/arguments.h"
#include "commands/jump_commands.h"
#include "location/location.h"
#include "navigation/listing.h"
#include "navigation/queries.h"
#include "navigation/refresh.h"
#include "navigation/remote.h"
#include "navigation/tab_commands.h"
#include "router/connect.h"
#include "router/router.h"
#include "router/typed_location.h"
#include "runtime/pool.h"
#include "search/running.h"
#include "session/sessions.h"
#include "state/backend.h"
#include "state/listing_bytes.h"
#include "vfs/records_json.h"

namespace commands {
namespace {

using state::Backend;


/// Listing messages go to the page as bytes it reads without evaluating anything (state/listing_bytes.h).
navigation::SendUpdate send_to(Channel channel) {
  // The channel is moved into the closure, so it lives as long as the sender does, even after the
  // handler's own parameter is gone. The lambda is mutable so that the captured channel can be
  // used as a non-const object. The result of sending goes back to whoever delivers the update.
  return [channel = std::move(channel)](const state::ListingUpdate& update) mutable {
    return channel.send_bytes(state::listing_update_bytes(update));
  };
}

/// A reload first connects again the servers of shown tabs whose connection was lost, so that the tabs list
/// the server's folder as it is now; servers the user disconnected stay closed (`router::reconnect_lost`).
void reconnect_shown_servers(Backend& backend) {
  // Paths are copied out here so that nothing from the tab state is needed once the lock is gone.
  // Two tabs in the same folder put its path in the list twice.
  std::vector<std::string> shown;
  {
    // The lock lives only in this inner block. If it cannot be taken, the function returns without
    // reporting anything, and the caller goes on to its refresh.
    auto locked = navigation::lock_ui(backend);
    if (!locked) return;
    for (state::PaneSide side : {state::PaneSide::left, state::PaneSide::right}) {
      for (const state::TabState& tab : locked->ui->pane(side).tabs) shown.push_back(tab.current_path);
    }
  }
  // Runs after the block above has ended and the lock is released, so a slow server does not keep
  // other users of the tab state waiting. Moving it inside the block would hold the lock for the
  // whole reconnect.
  router::reconnect_lost(*backend.router, shown);
}

// Shared end of the four streaming commands: a failure is passed on as it is, a reply becomes JSON
// text.
Outcome<JsonText> listing_answer(failure::Outcome<navigation::ListingReply> reply) {
  if (!reply) return tl::unexpected(std::move(reply.error()));
  return JsonText{navigation::serialize_listing_reply(*reply)};
}

// Turns a pane reply into JSON text; the tab commands that answer with a single pane end here.
Outcome<JsonText> pane_answer(failure::Outcome<state::PaneReply> pane) {
  if (!pane) return tl::unexpected(std::move(pane.error()));
  return JsonText{state::pane_reply_json(*pane)};
}

/// "held": the tab records the page holds, {"tab-3": 17, ...}; the tab commands leave out their files.
Read<state::HeldListings> read_held_listings(const nlohmann::json& value) {
  // One bad value refuses the whole argument; no partly read map is returned. {"tab-3": 17} is
  // accepted, while -1, 17.5 or "17" as the revision is refused with the tab's id in the message.
  // An empty object is valid and gives an empty map.
  if (!value.is_object()) return tl::unexpected<std::string>("expected an object of tab revisions");
  state::HeldListings held;
  for (const auto& [tab_id, revision] : value.items()) {
    if (!revision.is_number_unsigned()) {
      return tl::unexpected<std::string>("the revision of " + tab_id + " is not a whole number");
    }
    held.emplace(tab_id, revision.get<std::uint64_t>());
  }
  return held;
}

// One reader shared by the commands that take "held", so that the key and its checks stay the same
// among them.
auto held_listings() { return optional(record("held", read_held_listings)); }

// A page that sends no "held" is treated like one that holds nothing: the map is empty, so no tab
// counts as already held.
state::HeldListings held_or_none(std::optional<state::HeldListings> held) {
  return held ? std::move(*held) : state::HeldListings{};
}

// Writes one whole tab record, used by tab_listing and cancel_navigation.
Outcome<JsonText> tab_answer(failure::Outcome<state::TabState> tab) {
  if (!tab) return tl::unexpected(std::move(tab.error()));
  base::JsonWriter out;
  state::serialize_tab_state(out, *tab);
  return JsonText{out.take()};
}

// Writes a plain list of entries for the two listing queries that are not tied to a tab.
Outcome<JsonText> entries_answer(failure::Outcome<std::vector<vfs::FileMeta>> entries) {
  if (!entries) return tl::unexpected(std::move(entries.error()));
  base::JsonWriter out;
  vfs::serialize_file_meta_list(out, *entries);
  return JsonText{out.take()};
}

}  // namespace

// The handlers that list capture the pool by reference, not by copy, so it must still exist
// whenever one of these rows is run, not just while the table is built.
std::vector<CommandRow> navigation_commands(runtime::ElasticPool& listing_pool) {
  std::vector<CommandRow> rows;
  // Visits are short file steps; the elastic pool never makes a listing wait behind them.
  const TaskRunner visits = pool_runner(listing_pool);
  // Streamed listings race their waits on an elastic pool, where a step stuck on a server cannot starve others.
  rows.push_back({"change_dir", RunKind::task,
                  bind_command([&listing_pool](Backend& backend, PaneSide pane, std::string tab_id,
                                               std::string new_path, Channel channel, navigation::FolderVisit visit) {
                    // The folder change, the history step and the server connect all go through
                    // `run_listing` and differ only in the `ListingRequest` they pass. Updates
                    // travel through the channel while the call runs; its return value is the
                    // command's final answer.
                    return listing_answer(navigation::run_listing(backend, listing_pool,
                                                                  navigation::ListingRequest::change(std::move(new_path)),
                                                                  pane, tab_id, send_to(std::move(channel)),
                                                                  std::move(visit)));
                  }, state<Backend>(), commands::pane("paneId"), text("tabId"), text("newPath"),
                  channel("onUpdate"), jump_visits(visits))});
  rows.push_back({"go_history", RunKind::task,
                  bind_command([&listing_pool](Backend& backend, PaneSide pane, std::string tab_id, bool forward,
                                  Channel channel, navigation::FolderVisit visit) {
                    // No path is sent for a history step, only the direction: the folder has to
                    // come from the tab's own history.
                    return listing_answer(navigation::run_listing(backend, listing_pool,
                                                                  navigation::ListingRequest::history(forward),
                                                                  pane, tab_id, send_to(std::move(channel)),
                                                                  std::move(visit)));
                  }, state<Backend>(), commands::pane("paneId"), text("tabId"), flag("forward"),
                  channel("onUpdate"), jump_visits(visits))});
  rows.push_back({"connect_remote_location", RunKind::task,
                  bind_command([&listing_pool](Backend& backend, PaneSide pane, std::string tab_id, std::string path,
                                  std::string request_id, Channel channel,
                                  navigation::FolderVisit visit) -> Outcome<JsonText> {
                    // A path without a server host key is refused before `run_listing` is called,
                    // so a local folder sent here by mistake starts no listing and sends no
                    // update.
                    if (!location::location_host_key(path)) {
                      return failure::reject(base::ErrorKind::invalid_input, std::string(navigation::kOnlyServersConnect));
                    }
                    return listing_answer(navigation::run_listing(
                        backend, listing_pool, navigation::ListingRequest::connect(std::move(path), std::move(request_id)),
                        pane, tab_id, send_to(std::move(channel)), std::move(visit)));
                  }, state<Backend>(), commands::pane("paneId"), text("tabId"), text("path"),
                  text("requestId"), channel("onUpdate"), jump_visits(visits))});
  rows.push_back({"load_tab", RunKind::task,
                  bind_command([&listing_pool](Backend& backend, std::string tab_id, Channel channel,
                                               navigation::FolderVisit visit) {
                    // Takes no pane, so the tab is found by its id alone.
                    return listing_answer(navigation::load_tab(backend, listing_pool, tab_id,
                                                               send_to(std::move(channel)), std::move(visit)));
                  }, state<Backend>(), text("tabId"), channel("onUpdate"), jump_visits(visits))});

  rows.push_back({"tab_listing", RunKind::task,
                  bind_command([](Backend& backend, std::string tab_id) {
                    // Unlike load_tab this has no channel: the tab's record comes back in one
                    // piece as the answer.
                    return tab_answer(navigation::tab_listing(backend, tab_id));
                  }, state<Backend>(), text("tabId"))});
  rows.push_back({"refresh_all", RunKind::task,
                  bind_command([&listing_pool](Backend& backend) -> Outcome<JsonText> {
                    // The order matters: the reconnect must come before the refresh, or the
                    // refresh would list servers whose connection is still lost. The reconnect
                    // reports no result, so the refresh runs whether or not it succeeded, and only
                    // the refresh can fail the command.
                    reconnect_shown_servers(backend);
                    auto ui = navigation::refresh_all_tabs(backend, listing_pool);
                    if (!ui) return tl::unexpected(std::move(ui.error()));
                    return JsonText{state::ui_state_reply(*ui)};
                  }, state<Backend>())});
  // The only refresh that may use the watcher's change lists: the folders come from "fs-changed".
  rows.push_back({"refresh_dirs", RunKind::task,
                  bind_command([&listing_pool](Backend& backend, std::vector<std::string> dirs) -> Outcome<JsonText> {
                    // The answer is a delta, not the full state that refresh_all sends. The last
                    // argument is what permits the watcher's change lists; a caller whose folders
                    // do not come from the watcher should not copy it.
                    auto delta = navigation::refresh_tabs(backend, listing_pool, std::move(dirs), true);
                    if (!delta) return tl::unexpected(std::move(delta.error()));
                    return JsonText{state::state_delta_reply(*delta)};
                  }, state<Backend>(), text_list("dirs"))});
  rows.push_back({"list_entries", RunKind::task,
                  bind_command([](Backend& backend, std::string path) {
                    // Only the router and the path are passed on, so this query and the two after
                    // it leave the tabs as they are.
                    return entries_answer(navigation::list_entries(*backend.router, path));
                  }, state<Backend>(), text("path"))});
  rows.push_back({"list_dirs", RunKind::task,
                  bind_command([](Backend& backend, std::string path) {
                    return entries_answer(navigation::list_dirs(*backend.router, path));
                  }, state<Backend>(), text("path"))});
  rows.push_back({"can_browse", RunKind::task,
                  bind_command([](Backend& backend, std::string path) {
                    return navigation::can_browse(*backend.router, path);
                  }, state<Backend>(), text("path"))});

  rows.push_back({"prepare_remote_location", RunKind::task,
                  bind_command([](Backend& backend, PaneSide pane, std::optional<std::string> tab_id, std::string path,
                                  std::optional<state::HeldListings> held) -> Outcome<JsonText> {
                    // The tab id is optional and is passed on even when absent, so the choice of
                    // tab is left to the callee. It returns the pane itself, and the reply is
                    // built here with the held revisions; the other pane commands hand those
                    // revisions to the navigation call instead.
                    auto prepared = navigation::prepare_remote_location(backend, pane, tab_id, path);
                    if (!prepared) return tl::unexpected(std::move(prepared.error()));
                    return pane_answer(state::pane_reply(std::move(*prepared), held_or_none(std::move(held))));
                  }, state<Backend>(), commands::pane("paneId"), optional(text("tabId")), text("path"),
                  held_listings())});
  rows.push_back({"cancel_navigation", RunKind::task,
                  bind_command([](Backend& backend, std::string tab_id, std::string path, std::string request_id) {
                    // Path and request id are the same pair that connect_remote_location takes, so
                    // the page must keep both from the connect in order to cancel it. The answer
                    // is the tab's record after the call.
                    return tab_answer(navigation::cancel_navigation(backend, tab_id, path, request_id));
                  }, state<Backend>(), text("tabId"), text("path"), text("requestId"))});

  rows.push_back({"new_tab", RunKind::task,
                  bind_command([](Backend& backend, PaneSide pane, std::string path,
                                  std::optional<state::HeldListings> held) {
                    return pane_answer(navigation::new_tab(backend, pane, path, held_or_none(std::move(held))));
                  }, state<Backend>(), commands::pane("paneId"), text("path"), held_listings())});
  // Closing involves more than the tab state: the window's sessions and the running searches are
  // passed along too, and reopen_tab is given the same sessions. The listing pool goes in as a
  // pointer because it takes over the freeing described below, so that work must not depend on
  // this handler still running.
  rows.push_back({"close_tab", RunKind::task,
                  bind_command([&listing_pool](Backend& backend, session::Sessions& sessions, search::Searches& searches,
                                  PaneSide pane, std::string tab_id, std::optional<state::HeldListings> held) {
                    // A closed large listing is freed after the answer.
                    return pane_answer(navigation::close_tab(backend, sessions, &searches, pane, tab_id,
                                                             held_or_none(std::move(held)), &listing_pool));
                  }, state<Backend>(), state<session::Sessions>(),
                  state<search::Searches>(), commands::pane("paneId"), text("tabId"), held_listings())});
  rows.push_back({"reopen_tab", RunKind::task,
                  bind_command([](Backend& backend, session::Sessions& sessions, PaneSide pane,
                                  std::optional<state::HeldListings> held) {
                    return pane_answer(navigation::reopen_tab(backend, sessions, pane, held_or_none(std::move(held))));
                  }, state<Backend>(), state<session::Sessions>(), commands::pane("paneId"),
                  held_listings())});
  rows.push_back({"set_active_tab", RunKind::task,
                  bind_command([](Backend& backend, PaneSide pane, std::string tab_id) -> Outcome<JsonText> {
                    // Answers with its own small record, not a pane reply, which is why this
                    // command takes no "held".
                    auto active = navigation::set_active_tab(backend, pane, tab_id);
                    if (!active) return tl::unexpected(std::move(active.error()));
                    return JsonText{navigation::serialize_active_tab(*active)};
                  }, state<Backend>(), commands::pane("paneId"), text("tabId"))});
  rows.push_back({"set_active_pane", RunKind::task,
                  bind_command([](Backend& backend, PaneSide pane) -> Outcome<Null> {
                    // Success carries no data, so the page gets an explicit null.
                    auto done = navigation::set_active_pane(backend, pane);
                    if (!done) return tl::unexpected(std::move(done.error()));
                    return Null{};
                  }, state<Backend>(), commands::pane("paneId"))});
  rows.push_back({"reorder_tab", RunKind::task,
                  bind_command([](Backend& backend, PaneSide pane, std::string tab_id, std::uint64_t index,
                                  std::optional<state::HeldListings> held) {
                    // The index is required here, while in move_tab it may be left out.
                    return pane_answer(navigation::reorder_tab(backend, pane, tab_id, index, held_or_none(std::move(held))));
                  }, state<Backend>(), commands::pane("paneId"), text("tabId"),
                  whole_number<std::uint64_t>("index"), held_listings())});
  rows.push_back({"move_tab", RunKind::task,
                  bind_command([](Backend& backend, PaneSide pane, std::string tab_id,
                                  std::optional<std::uint64_t> index,
                                  std::optional<state::HeldListings> held) -> Outcome<JsonText> {
                    // One set of held revisions covers both panes of the answer, since tabs are
                    // keyed by id and not by pane.
                    auto panes = navigation::move_tab(backend, pane, tab_id, index, held_or_none(std::move(held)));
                    if (!panes) return tl::unexpected(std::move(panes.error()));
                    // Both parts are already serialized JSON, so they are joined as text into a
                    // two-element array. The page has to tell the panes apart by position, so the
                    // order of first and second must not change.
                    return JsonText{"[" + state::pane_reply_json(panes->first) + "," +
                                    state::pane_reply_json(panes->second) + "]"};
                  }, state<Backend>(), commands::pane("paneId"), text("tabId"),
                  optional(whole_number<std::uint64_t>("index")), held_listings())});

  // The one row here that runs at once instead of as a task; its handler should therefore stay
  // short. It has no failure path: whatever the router answers for the path is written out.
  rows.push_back({"location_capabilities", RunKind::at_once,
                  bind_command([](Backend& backend, std::string path) {
                    base::JsonWriter out;
                    vfs::serialize_capabilities(out, backend.router->capabilities(path));
                    return JsonText{out.take()};
                  }, state<Backend>(), text("path"))});
  return rows;
}

}  // namespace commands
