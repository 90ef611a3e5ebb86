/*
 * Implements the commands that list, create, change and delete workspaces, switch the window
 * between them and open further windows. The table at the end binds each command name to a small
 * step, and steps that use the store go through `run_blocking` on the pool given to the table.
 * Switching is the longest path: write the current panes, prepare the target, restore its panes,
 * install them as the window's state, then commit the choice. A pending lock kept in the store's
 * state carries the claim on the target from the prepare step to the commit, and an abandoned
 * switch drops it.
 */
#include "commands/workspace_commands.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/session_commands.h"
#include "navigation/tabs.h"
#include "os/self_spawn.h"
#include "os/system_error.h"
#include "router/router.h"
#include "session/restore.h"
#include "workspaces/changes.h"

namespace commands {
namespace {

using ::workspaces::Store;
using ::workspaces::StoreState;

// Checks the kind first, so an array, a string or null gives a readable message and never reaches
// the conversion to a map.
Read<::workspaces::JsonMap> read_object_map(const nlohmann::json& value) {
  if (!value.is_object()) return tl::unexpected<std::string>("expected an object");
  return value.get<::workspaces::JsonMap>();
}

// Copies the value out, because the pointer from `getenv` may stop being valid once the
// environment changes. An unset variable gives none, a variable set to nothing gives an empty
// string, and callers have to tell the two apart.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Looks at the tabs of both panes as well as the window, since a tab may carry a higher number
// than the window. With the window at 7 and tabs at 4 and 9 the answer is 9, and `install` then
// numbers the new state 10.
std::uint64_t highest_revision(const state::UiState& ui) {
  std::uint64_t highest = ui.revision;
  for (const state::PaneState* pane : {&ui.left_pane, &ui.right_pane}) {
    for (const state::TabState& tab : pane->tabs) highest = std::max(highest, tab.revision);
  }
  return highest;
}

// Puts `fresh` in place of the window's state; answers the reply's state, or none before init_state.
std::optional<std::string> install(state::Backend& backend, state::UiState fresh) {
  // Held from reading the old revisions until the new state is in place. Were it released in
  // between, another holder of the mutex could raise a revision and the new state would no longer
  // be the newest.
  std::lock_guard lock(backend.navigation_mutex);
  if (!backend.ui) return std::nullopt;
  state::UiState& old = *backend.ui;
  const std::uint64_t revision = 1 + highest_revision(old);
  // The clipboard and the undo label stay with the window across a switch, so they are taken from
  // the old state before it is overwritten below.
  fresh.clipboard = old.clipboard;
  fresh.undo_label = old.undo_label;
  for (state::PaneState* pane : {&old.left_pane, &old.right_pane}) {
    // Only asks the listings of the outgoing tabs to stop; nothing here waits for them to end.
    for (state::TabState& tab : pane->tabs) tab.listing_token.request_stop();
  }
  // The state, its panes and its tabs all get the same number, which is above the old window's and
  // every old tab's, so nothing from before the switch can look newer than what replaces it.
  fresh.revision = revision;
  for (state::PaneState* pane : {&fresh.left_pane, &fresh.right_pane}) {
    pane->revision = revision;
    for (state::TabState& tab : pane->tabs) tab.revision = revision;
  }
  // Written out before the move, which leaves `fresh` unusable, and still under the mutex, so the
  // reply describes exactly the state being installed.
  base::JsonWriter out;
  state::serialize_ui_state(out, fresh);
  backend.ui = std::move(fresh);
  return out.take();
}

// Keeps the save lock until the reply is built, so no other holder of that lock can run halfway
// through a switch, when the window's panes and the store may name different workspaces.
Outcome<JsonText> switch_workspace(const TaskRunner& blocking_pool, state::Backend& backend,
                                  session::Sessions& sessions, Store& store, search::Searches& searches,
                                  std::optional<std::string> id, bool reset,
                                  std::optional<session::TerminalMap> terminals) {
  auto saving = sessions.save_lock.lock();
  auto reply =
      workspaces::switch_window(id, reset, std::move(terminals), blocking_pool, backend, sessions, store, searches);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  // Both parts are JSON text already, so they are joined as they are; quoting them would turn the
  // objects into strings.
  return JsonText{"{\"state\":" + reply->state + ",\"overview\":" + reply->overview + "}"};
}

// The panes are read before the blocking step and only when `capture_tabs` is set; otherwise the
// store's `create` receives none. A failed capture ends the command before anything is created.
Outcome<JsonText> create_workspace(const TaskRunner& blocking_pool, state::Backend& backend, Store& store,
                                         ::workspaces::Draft draft, bool capture_tabs) {
  std::optional<session::Workspace> panes;
  if (capture_tabs) {
    auto captured = workspaces::current_panes(backend);
    if (!captured) return tl::unexpected(std::move(captured.error()));
    panes = std::move(*captured);
  }
  auto created = run_blocking<::workspaces::Definition>(
      blocking_pool, [&store, &draft, &panes] { return ::workspaces::create(store, draft, std::move(panes)); });
  if (!created) return tl::unexpected(std::move(created.error()));
  return JsonText{::workspaces::serialize_workspace(*created)};
}

// Answers the definition that `apply_patch` returns, not the patch, so the caller sees the
// workspace as it stands after the change.
Outcome<JsonText> patch_workspace(const TaskRunner& blocking_pool, Store& store, const std::string& id,
                                        const ::workspaces::JsonMap& patch) {
  auto patched = run_blocking<::workspaces::Definition>(
      blocking_pool, [&store, &id, &patch] { return ::workspaces::apply_patch(store, id, patch); });
  if (!patched) return tl::unexpected(std::move(patched.error()));
  return JsonText{::workspaces::serialize_workspace(*patched)};
}

// Replaces the workspace's whole layout with the window's present panes and the given `view`;
// nothing of the earlier layout is merged in.
Outcome<JsonText> capture_workspace(const TaskRunner& blocking_pool, state::Backend& backend, Store& store,
                                          const std::string& id, const ::workspaces::JsonMap& view) {
  auto captured = workspaces::current_panes(backend);
  if (!captured) return tl::unexpected(std::move(captured.error()));
  // The panes are moved into the closure, and the inner function copies the layout from there into
  // the definition, so the closure has to live until `change_workspace` returns.
  auto changed = run_blocking<::workspaces::Definition>(
      blocking_pool, [&store, &id, layout = ::workspaces::Layout{std::move(*captured), view}] {
        return ::workspaces::change_workspace(store, id, [&layout](::workspaces::Definition& definition) {
          definition.layout = layout;
          return base::Status{};
        });
      });
  if (!changed) return tl::unexpected(std::move(changed.error()));
  return JsonText{::workspaces::serialize_workspace(*changed)};
}

// A list command's blocking step answering the overview.
template <class Step>
Outcome<JsonText> overview_step(const TaskRunner& blocking_pool, Step step) {
  // The step's text goes out unchanged as the reply, so `step` must give finished JSON.
  auto answer = run_blocking<std::string>(blocking_pool, std::move(step));
  if (!answer) return tl::unexpected(std::move(answer.error()));
  return JsonText{std::move(*answer)};
}

// Checks first and starts the process after the store's state has been let go. The check takes no
// lock on the workspace, so passing it reserves nothing for the new window.
Outcome<Null> open_workspace_window(const TaskRunner& blocking_pool, Store& store, const std::string& id) {
  auto checked = run_blocking<void>(blocking_pool, [&store, &id] {
    return ::workspaces::with_state(store, ::workspaces::Refresh::yes,
                                    [&store, &id](StoreState& state) -> base::Status {
                                      if (auto available = ::workspaces::check_available(store, state, id); !available)
                                        return available;
                                      // This window already has that workspace open, and a
                                      // workspace is held by one window at a time through its
                                      // lock. A window without a current workspace passes.
                                      if (state.current && *state.current == id)
                                        return base::fail("Switch this window to another workspace first");
                                      return {};
                                    });
  });
  if (!checked) return tl::unexpected(std::move(checked.error()));
  if (auto started = workspaces::spawn_window("--workspace", id); !started) {
    return failure::reject(std::move(started.error()));
  }
  return Null{};
}

// Resolves the path before starting anything, so a path the router refuses costs no process, and
// the new window receives the resolved form.
Outcome<Null> open_window(state::Backend& backend, const std::string& path) {
  auto resolved = backend.router->resolve(path);
  if (!resolved) return failure::reject(std::move(resolved.error()));
  if (auto started = workspaces::spawn_window("--directory", *resolved); !started) {
    return failure::reject(std::move(started.error()));
  }
  return Null{};
}

}  // namespace

namespace workspaces {

// Copies the panes under the navigation mutex and fails before the window's state exists. The
// second argument of `saved_panes` stays empty here; a switch goes through `capture_panes`
// instead, which is also given the terminals.
Outcome<session::Workspace> current_panes(state::Backend& backend) {
  std::lock_guard lock(backend.navigation_mutex);
  if (!backend.ui) return tl::unexpected(failure::failure_from_message("state not initialized"));
  return saved_panes(*backend.ui, {});
}

// First half of a switch: checks the target, claims it as a pending lock and reads the panes to
// open. It leaves `current`, `lock` and `index` alone, so giving up afterwards only takes dropping
// the pending lock. No target means a window without a workspace, which needs no claim.
base::Result<session::Workspace> prepare_switch(const std::optional<std::string>& target, bool reset, Store& store) {
  session::Workspace opened;
  auto done = ::workspaces::with_state(store, ::workspaces::Refresh::yes, [&](StoreState& state) -> base::Status {
    const ::workspaces::Definition* definition = nullptr;
    if (target) {
      if (auto available = ::workspaces::check_available(store, state, *target); !available) return available;
      definition = *::workspaces::find_workspace(state.workspaces, *target);
      // Reopening the current workspace, for instance to reset it, takes no second lock;
      // `commit_switch` then keeps the one already held, or takes one itself if none is open.
      if (state.current != target) {
        auto locked = ::workspaces::try_lock(store.workspaces_folder(), *target);
        if (!locked) return base::fail(::workspaces::open_elsewhere_message(definition->name));
        state.pending = ::workspaces::PendingLock{*target, std::move(*locked)};
      }
    }
    auto session = ::workspaces::window_session(store, definition, reset);
    // Without a saved session `opened` stays as constructed, and that is what gets restored.
    if (session.workspace) opened = std::move(*session.workspace);
    return {};
  });
  if (!done) return base::fail(std::move(done.error()));
  return opened;
}

// Second half of a switch, run once the new panes are installed. It checks the target again,
// because the store's state is refreshed and may differ from what `prepare_switch` saw, then
// settles the lock, updates the state in memory, writes it and answers the overview.
base::Result<std::string> commit_switch(const std::optional<std::string>& target, bool reset, Store& store) {
  std::string answer;
  auto done = ::workspaces::with_state(store, ::workspaces::Refresh::yes, [&](StoreState& state) -> base::Status {
    // Whatever happens below, the pending lock is either moved into `lock` or released.
    struct DropPending {
      StoreState& state;
      ~DropPending() { state.pending.reset(); }
    } drop{state};
    ::workspaces::Live session;
    if (!target) {
      // A window without a workspace holds no lock, so the one it had is released for other
      // windows.
      state.lock.reset();
      session = ::workspaces::window_session(store, nullptr, reset);
    } else {
      if (auto available = ::workspaces::check_available(store, state, *target); !available) return available;
      // Three cases. Switching from "a" to "b" normally uses the pending lock for "b"; without a
      // matching one the lock is tried afresh, and fails if another window has it. Staying on "a"
      // with its lock open skips all this.
      if (!(state.current == target && state.lock.is_open())) {
        auto found = ::workspaces::find_workspace(state.workspaces, *target);
        if (!found) return base::fail(std::move(found.error()));
        os::UniqueFd locked;
        // The id is compared because a pending lock for a different workspace gives no claim on
        // this one.
        if (state.pending && state.pending->id == *target) {
          locked = std::move(state.pending->file);
        } else if (auto taken = ::workspaces::try_lock(store.workspaces_folder(), *target)) {
          locked = std::move(*taken);
        } else {
          return base::fail(::workspaces::open_elsewhere_message((*found)->name));
        }
        // The old lock is given up only here, with the new one already in hand, so a failed claim
        // leaves the window holding what it had.
        state.lock = std::move(locked);
      }
      // Looked up outside the branch above because that branch is skipped when the lock is already
      // held.
      auto found = ::workspaces::find_workspace(state.workspaces, *target);
      if (!found) return base::fail(std::move(found.error()));
      session = ::workspaces::window_session(store, *found, reset);
    }
    // These fields are set before the writes below, since both writes take their content from
    // `state`.
    state.current = target;
    state.session = std::move(session);
    state.index.active = target;
    state.tabs_for = target;
    // The session file goes first, and a failure there returns early, so the index naming the
    // active workspace is not written without it.
    if (auto written = ::workspaces::save_session_file(store, state); !written) return written;
    if (auto written = ::workspaces::write_index(store.workspaces_folder(), state.index, state.writable); !written) {
      return written;
    }
    // Built last, so the answer shows the new workspace as the active one.
    answer = ::workspaces::overview(store, state);
    return {};
  });
  if (!done) return base::fail(std::move(done.error()));
  return answer;
}

// Runs the whole switch in a fixed order. A failure up to `install` leaves the window's state in
// place; once it has succeeded the old state is gone, and a failing commit is reported with the
// new panes already showing. Callers in this document hold the sessions' save lock around it.
Outcome<SwitchReply> switch_window(const std::optional<std::string>& target, bool reset,
                                         std::optional<session::TerminalMap> terminals, const TaskRunner& blocking_pool,
                                         state::Backend& backend, session::Sessions& sessions, Store& store,
                                         search::Searches& searches) {
  auto captured = capture_panes(backend, sessions, terminals);
  if (!captured) return tl::unexpected(failure::failure_from_message("state not initialized"));
  // The outgoing panes are written while the store still has the old workspace as current; after
  // the commit they could no longer be told apart from the new one's.
  auto saved = run_blocking<void>(blocking_pool, [&store, captured = std::move(*captured)]() mutable {
    return ::workspaces::write_session(store, std::move(captured));
  });
  if (!saved) return tl::unexpected(std::move(saved.error()));
  auto opened = run_blocking<session::Workspace>(blocking_pool, [&] { return prepare_switch(target, reset, store); });
  if (!opened) return tl::unexpected(std::move(opened.error()));

  // Ends a switch that has passed `prepare_switch`: drops the pending lock, so that other windows
  // can open the target, and answers the original failure even if the dropping step fails.
  auto abandon = [&](failure::Failure failure) -> Outcome<SwitchReply> {
    (void)run_blocking<void>(blocking_pool, [&store]() -> base::Status {
      ::workspaces::drop_pending_switch(store);
      return {};
    });
    return tl::unexpected(std::move(failure));
  };
  // The terminals are read from the saved workspace and then matched to the restored tabs. Both
  // have to happen before `install`, which moves the restored state away.
  const auto terminal_lists = session::collect_terminals(*opened);
  auto restored = session::restore(backend, *opened);
  if (!restored) return abandon(failure::failure_from_error(std::move(restored.error())));
  const session::TerminalMap handed_over = session::terminals_by_tab(*restored, terminal_lists);
  auto state_text = install(backend, std::move(*restored));
  if (!state_text) return abandon(failure::failure_from_message("state not initialized"));
  // Running searches and their result sets belong to the tabs just replaced.
  search::forget_all_searches(searches);
  // Has to follow `install`, since it works from the backend's state and would otherwise see the
  // folders of the replaced tabs.
  navigation::watch_open_folders(backend);
  sessions.install_terminals(handed_over);
  (void)run_blocking<void>(blocking_pool, [&store, &target]() -> base::Status {
    ::workspaces::note_tabs_installed(store, target);
    return {};
  });

  auto overview = run_blocking<std::string>(blocking_pool, [&] { return commit_switch(target, reset, store); });
  if (!overview) return tl::unexpected(std::move(overview.error()));
  return SwitchReply{std::move(*state_text), std::move(*overview)};
}

// Chooses what to start for a new window. With APPDIR "/tmp/m" and the program at
// "/tmp/m/usr/bin/p" it gives the AppImage file, because the mounted folder lasts only as long as
// the AppImage that mounted it. The added slash keeps "/tmp/mx/p" from matching. A program outside
// the folder, which may merely have inherited the variables from another AppImage, starts itself.
std::string program_for_new_window(const std::optional<std::string>& appimage, const std::optional<std::string>& appdir,
                                   const std::string& self) {
  if (!appimage || !appdir || appdir->empty()) return self;
  std::string folder = *appdir;
  if (folder.back() != '/') folder += '/';
  return self.starts_with(folder) ? *appimage : self;
}

// Passes the flag and its value as two separate arguments, so a path with spaces needs no quoting.
// Success means the process was started, not that its window has opened.
base::Status spawn_window(const std::string& flag, const std::string& value) {
  auto self = os::running_program_path();
  if (!self) return base::fail("cannot find Plovik to open a new window: " + os::error_text(self.error()));
  const std::string program = program_for_new_window(environment("APPIMAGE"), environment("APPDIR"), *self);
  auto started = os::spawn_detached(program, {flag, value});
  if (!started) return base::fail("cannot open a new window: " + os::error_text(started.error()));
  return {};
}

}  // namespace workspaces

// Builds the table of commands. The lambdas copy `blocking_pool` because the rows outlive this
// call. In each row the descriptors after the function must stand in the order of its parameters,
// as that is how the arguments are matched.
std::vector<CommandRow> workspace_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"load_workspaces", RunKind::task,
                  bind_command(
                      [blocking_pool](Store& store) {
                        return overview_step(blocking_pool, [&store] { return ::workspaces::load_overview(store); });
                      },
                      state<Store>())});
  // A missing "id" is a valid request, meaning a switch to no workspace, and "terminals" may be
  // left out too.
  rows.push_back(
      {"switch_workspace", RunKind::task,
       bind_command(
           [blocking_pool](state::Backend& backend, session::Sessions& sessions, Store& store,
                           search::Searches& searches, std::optional<std::string> id, bool reset,
                           std::optional<session::TerminalMap> terminals) {
             return switch_workspace(blocking_pool, backend, sessions, store, searches, std::move(id), reset,
                                     std::move(terminals));
           },
           state<state::Backend>(), state<session::Sessions>(), state<Store>(), state<search::Searches>(),
           optional(text("id")), flag("reset"), optional(record("terminals", read_terminal_map)))});
  rows.push_back(
      {"create_workspace", RunKind::task,
       bind_command(
           [blocking_pool](state::Backend& backend, Store& store, ::workspaces::Draft draft, bool capture_tabs) {
             return create_workspace(blocking_pool, backend, store, std::move(draft), capture_tabs);
           },
           state<state::Backend>(), state<Store>(), strict_record<::workspaces::Draft>("draft"),
           flag("captureTabs"))});
  rows.push_back(
      {"capture_workspace", RunKind::task,
       bind_command(
           [blocking_pool](state::Backend& backend, Store& store, const std::string& id,
                           const ::workspaces::JsonMap& view) {
             return capture_workspace(blocking_pool, backend, store, id, view);
           },
           state<state::Backend>(), state<Store>(), text("id"), record("view", read_object_map))});
  rows.push_back({"update_workspace", RunKind::task,
                  bind_command(
                      [blocking_pool](Store& store, const std::string& id, const ::workspaces::JsonMap& patch) {
                        return patch_workspace(blocking_pool, store, id, patch);
                      },
                      state<Store>(), text("id"), record("patch", read_object_map))});
  // A missing "id" is passed on as none, so the command can be called without naming a workspace.
  rows.push_back({"set_default_workspace", RunKind::task,
                  bind_command(
                      [blocking_pool](Store& store, const std::optional<std::string>& id) {
                        return overview_step(blocking_pool,
                                             [&store, &id] { return ::workspaces::set_default_workspace(store, id); });
                      },
                      state<Store>(), optional(text("id")))});
  rows.push_back({"reorder_workspaces", RunKind::task,
                  bind_command(
                      [blocking_pool](Store& store, const std::vector<std::string>& order) {
                        return overview_step(
                            blocking_pool, [&store, &order] { return ::workspaces::reorder_workspaces(store, order); });
                      },
                      state<Store>(), text_list("order"))});
  rows.push_back({"delete_workspace", RunKind::task,
                  bind_command(
                      [blocking_pool](Store& store, const std::string& id) {
                        return overview_step(blocking_pool,
                                             [&store, &id] { return ::workspaces::delete_workspace(store, id); });
                      },
                      state<Store>(), text("id"))});
  // Answers no overview, unlike the list commands above, so it returns the result of the blocking
  // step directly.
  rows.push_back({"save_workspace_view", RunKind::task,
                  bind_command(
                      [blocking_pool](Store& store, const ::workspaces::JsonMap& patch) {
                        return run_blocking<void>(blocking_pool, [&store, &patch] {
                          return ::workspaces::save_workspace_view(store, patch);
                        });
                      },
                      state<Store>(), record("patch", read_object_map))});
  // Bound as a plain function, since it neither uses the store nor takes the pool.
  rows.push_back(
      {"open_window", RunKind::task, bind_command(&open_window, state<state::Backend>(), text("path"))});
  rows.push_back(
      {"open_workspace_window", RunKind::task,
       bind_command([blocking_pool](Store& store,
                                    const std::string& id) { return open_workspace_window(blocking_pool, store, id); },
                    state<Store>(), text("id"))});
  return rows;
}

}  // namespace commands
