/*
 * Starts a window's navigation state once and later saves it. init_state picks the first state
 * from the launch folder, the saved view or the home folder, in that order, and installs it only
 * if no other call has done so. save_session goes the other way: it turns the live panes and the
 * latest terminals into a workspace record and writes that through the store. Both read the state
 * under navigation_mutex and do their file work outside it. session_commands binds these functions
 * and a few short lambdas into command rows.
 */
#include "commands/session_commands.h"

#include <mutex>
#include <string>
#include <utility>

#include "commands/arguments.h"
#include "commands/helpers.h"
#include "handoff/inbox.h"
#include "navigation/tabs.h"
#include "router/router.h"
#include "session/launch_arguments.h"
#include "session/restore.h"
#include "workspaces/store.h"

namespace commands {

// One bad entry refuses the whole map, with the tab id in front of the message, so a caller never
// gets the terminals of just some tabs.
Read<session::TerminalMap> read_terminal_map(const nlohmann::json& value) {
  if (!value.is_object()) return tl::unexpected<std::string>("expected an object");
  session::TerminalMap map;
  for (const auto& [id, entry] : value.items()) {
    auto terminals = ::workspaces::deserialize_saved_terminals(entry);
    if (!terminals) return tl::unexpected(id + ": " + terminals.error().message);
    map.emplace(id, std::move(*terminals));
  }
  return map;
}

namespace {

// The active tab is found by id and stored as a position: with tabs a, b, c and active id b,
// saved.active becomes 1.
session::SavedPane capture_pane(const state::PaneState& pane, const session::TerminalMap& terminals) {
  session::SavedPane saved;
  saved.tabs.reserve(pane.tabs.size());
  for (std::size_t i = 0; i < pane.tabs.size(); ++i) {
    const state::TabState& tab = pane.tabs[i];
    if (tab.id == pane.active_tab_id) saved.active = i;
    auto found = terminals.find(tab.id);
    // A tab without terminals is still pushed, with an empty optional. Skipping it would shift the
    // later tabs and make saved.active point at the wrong one.
    saved.tabs.push_back({tab.current_path, tab.back, tab.forward,
                          found == terminals.end() ? std::nullopt : std::optional(found->second)});
  }
  return saved;
}

Outcome<JsonText> init_state(const TaskRunner& blocking_pool, state::Backend& backend,
                                   session::Sessions& sessions, ::workspaces::Store& store,
                                   const session::LaunchArguments& launch) {
  {
    std::lock_guard lock(backend.navigation_mutex);
    // A repeated call answers the live state here, before the store is read or any terminals are
    // installed.
    if (backend.ui) return JsonText{state::ui_state_reply(*backend.ui)};
  }

  state::UiState fresh;
  std::optional<std::pair<session::PaneTerminals, session::PaneTerminals>> terminals;
  // A launch folder wins over the saved view: the store is not read and terminals stays empty.
  if (launch.folder()) {
    fresh = session::start_state_at(backend, *launch.folder());
  } else {
    // The store is read without navigation_mutex held, so other users of the state are not held up
    // by the disk. That is why backend.ui has to be tested again below.
    auto saved = run_blocking<std::optional<session::Workspace>>(
        blocking_pool, [&store] { return ::workspaces::load_start_view(store); });
    // A failed load is reported. Only a load that succeeds and finds no view leads to the home
    // folder.
    if (!saved) return tl::unexpected(std::move(saved.error()));
    if (*saved) {
      // The terminals stay grouped by pane for now, because terminals_by_tab needs the restored
      // state to key them by tab.
      terminals = session::collect_terminals(**saved);
      auto restored = session::restore(backend, **saved);
      // backend.ui is still unset on this path, so a later call starts over.
      if (!restored) return failure::reject(std::move(restored.error()));
      fresh = std::move(*restored);
    } else {
      auto home = backend.router->home();
      if (!home) return failure::reject(std::move(home.error()));
      fresh = session::start_state_at(backend, *home);
    }
  }

  std::string reply;
  {
    std::lock_guard lock(backend.navigation_mutex);
    // A call that finished first keeps its state; this one's state and terminals are dropped.
    if (!backend.ui) {
      // This must come before the move below, since terminals_by_tab still reads fresh.
      if (terminals) sessions.install_terminals(session::terminals_by_tab(fresh, *terminals));
      backend.ui = std::move(fresh);
    }
    // The reply is built from backend.ui and not from fresh, so a call that lost the race answers
    // with the state that was kept.
    reply = state::ui_state_reply(*backend.ui);
  }
  navigation::watch_open_folders(backend);
  return JsonText{std::move(reply)};
}

Outcome<Null> save_session(const TaskRunner& blocking_pool, state::Backend& backend,
                                 session::Sessions& sessions, ::workspaces::Store& store,
                                 std::optional<session::TerminalMap> terminals) {
  // Held until the function returns. Two saves cannot interleave, so an older capture cannot be
  // written over a newer one.
  auto saving = sessions.save_lock.lock();
  if (terminals) {
    // The report is stored before the capture, because capture_panes is called without terminals
    // and reads the latest ones from sessions.
    if (auto replaced = sessions.set_latest_terminals(std::move(*terminals)); !replaced) {
      return failure::reject(std::move(replaced.error()));
    }
  }
  auto captured = workspaces::capture_panes(backend, sessions, std::nullopt);
  // Without a navigation state there is nothing to save: the command succeeds and writes nothing.
  if (!captured) return Null{};
  // The record is moved into the task, and navigation_mutex was released when capture_panes
  // returned, so navigation can go on during the write.
  auto written = run_blocking<void>(blocking_pool, [&store, captured = std::move(*captured)]() mutable {
    return ::workspaces::write_session(store, std::move(captured));
  });
  if (!written) return tl::unexpected(std::move(written.error()));
  return Null{};
}

}  // namespace

namespace workspaces {

std::optional<session::Workspace> capture_panes(state::Backend& backend, session::Sessions& sessions,
                                                const std::optional<session::TerminalMap>& terminals) {
  // One lock covers both panes and the active side, so the record describes a single moment.
  std::lock_guard lock(backend.navigation_mutex);
  if (!backend.ui) return std::nullopt;
  return saved_panes(*backend.ui, terminals ? *terminals : sessions.latest_terminals());
}

session::Workspace saved_panes(const state::UiState& ui, const session::TerminalMap& terminals) {
  return session::Workspace{
      capture_pane(ui.left_pane, terminals), capture_pane(ui.right_pane, terminals),
      ui.active_pane == state::PaneSide::left ? ::workspaces::PaneSide::left : ::workspaces::PaneSide::right};
}

}  // namespace workspaces

// The rows keep their own copies of blocking_pool, so they do not depend on this parameter's
// lifetime.
std::vector<CommandRow> session_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"init_state", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, session::Sessions& sessions,
                                               ::workspaces::Store& store, const session::LaunchArguments& launch) {
                    return init_state(blocking_pool, backend, sessions, store, launch);
                  }, state<state::Backend>(), state<session::Sessions>(),
                     state<::workspaces::Store>(), state<const session::LaunchArguments>())});
  rows.push_back({"take_restored_terminals", RunKind::task,
                  bind_command([](session::Sessions& sessions) -> base::Result<JsonText> {
                    auto taken = sessions.take_restored_terminals();
                    if (!taken) return base::fail(std::move(taken.error()));
                    base::JsonWriter out;
                    out.begin_object();
                    // An empty map still gives a complete JSON object, one with no keys.
                    for (const auto& [id, terminals] : *taken) {
                      out.key(id);
                      base::write_json_value(out, terminals);
                    }
                    out.end_object();
                    return JsonText{out.take()};
                  }, state<session::Sessions>())});
  rows.push_back({"save_session", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, session::Sessions& sessions,
                                               ::workspaces::Store& store,
                                               std::optional<session::TerminalMap> terminals) {
                    return save_session(blocking_pool, backend, sessions, store, std::move(terminals));
                  }, state<state::Backend>(), state<session::Sessions>(),
                     state<::workspaces::Store>(), optional(record("terminals", read_terminal_map)))});
  rows.push_back({"take_opened_folders", RunKind::task,
                  bind_command([](handoff::Inbox& inbox) {
                    return JsonText{handoff::opened_folders_json(inbox.take_opened_folders())};
                  }, state<handoff::Inbox>())});
  rows.push_back({"launched_with_folder", RunKind::task,
                  bind_command([](const session::LaunchArguments& launch) { return launch.folder().has_value(); },
                               state<const session::LaunchArguments>())});
  rows.push_back({"opened_by_plovik", RunKind::task,
                  bind_command([](const session::LaunchArguments& launch) {
                    return session::opened_by_plovik(launch.arguments());
                  }, state<const session::LaunchArguments>())});
  return rows;
}

}  // namespace commands
