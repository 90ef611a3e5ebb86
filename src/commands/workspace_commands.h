#pragma once
/// The workspace and window commands: load_workspaces, switch_workspace, create_workspace,
/// capture_workspace, update_workspace, set_default_workspace, reorder_workspaces, delete_workspace,
/// save_workspace_view, open_window and open_workspace_window.

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "search/running.h"
#include "session/sessions.h"
#include "state/backend.h"
#include "workspaces/store.h"

namespace commands {

/// The table rows of the workspace commands; their file steps start on `blocking_pool`.
std::vector<CommandRow> workspace_commands(TaskRunner blocking_pool);

namespace workspaces {

/// The window's panes without terminals: every tab's location and histories, the active tab's position (0
/// when its id names no tab). Fails with "state not initialized" before the navigation state exists.
Outcome<session::Workspace> current_panes(state::Backend& backend);

/// A switch's blocking first half: the store loaded and refreshed, the target (none: the no-workspace
/// session) checked and its lock taken and kept pending, and the panes of the session to open (both panes
/// empty when it has none).
[[nodiscard]] base::Result<session::Workspace> prepare_switch(const std::optional<std::string>& target, bool reset,
                                                              ::workspaces::Store& store);

/// A switch's blocking second half: the pending lock moved in (or the lock released, without a target), the
/// target recorded as the window's workspace and the index's "active", the opened session written, and the
/// overview (compact JSON).
[[nodiscard]] base::Result<std::string> commit_switch(const std::optional<std::string>& target, bool reset,
                                                      ::workspaces::Store& store);

/// The reply of switch_workspace: {"state": the new UiState, "overview": the WorkspaceOverview}.
struct SwitchReply {
  std::string state;
  std::string overview;
};

/// Saves the current session, prepares, restores the target's session into a new navigation state,
/// installs it (revisions raised above every earlier one, pending tab work cancelled, the target's
/// terminals handed over), then commits. The caller holds the sessions' save lock.
Outcome<SwitchReply> switch_window(const std::optional<std::string>& target, bool reset,
                                         std::optional<session::TerminalMap> terminals, const TaskRunner& blocking_pool,
                                         state::Backend& backend, session::Sessions& sessions,
                                         ::workspaces::Store& store, search::Searches& searches);

/// The program a new window runs: `appimage` when it is set and the running program `self` lies below
/// `appdir` (the packaged program starting itself again), otherwise `self`.
std::string program_for_new_window(const std::optional<std::string>& appimage, const std::optional<std::string>& appdir,
                                   const std::string& self);

/// Starts a new window: the program with exactly `flag` and `value`. Fails with "cannot find Plovik to open
/// a new window: <system error>" or "cannot open a new window: <system error>".
[[nodiscard]] base::Status spawn_window(const std::string& flag, const std::string& value);

}  // namespace workspaces
}  // namespace commands
