#pragma once
/// The start-up and session commands: init_state, take_restored_terminals, save_session,
/// take_opened_folders, launched_with_folder and opened_by_plovik.

#include <optional>
#include <vector>

#include "commands/arguments.h"
#include "commands/dispatcher.h"
#include "session/sessions.h"
#include "state/backend.h"

namespace commands {

/// The interface's report of the terminals of each tab: tab id to a terminals record.
Read<session::TerminalMap> read_terminal_map(const nlohmann::json& value);

/// The table rows of the session commands; their file steps start on `blocking_pool`.
std::vector<CommandRow> session_commands(TaskRunner blocking_pool);

namespace workspaces {

/// The window's panes as saved records: every tab's location and whole histories, the terminals of each
/// tab from `terminals` (or, without it, from the latest terminals the window reported), and the active
/// tab's position (0 when its id names no tab). None before the navigation state exists. Takes the
/// navigation lock, then the latest terminals' lock.
std::optional<session::Workspace> capture_panes(state::Backend& backend, session::Sessions& sessions,
                                                const std::optional<session::TerminalMap>& terminals);

/// The panes of `ui` as saved records, each tab with its entry of `terminals` (none without one).
session::Workspace saved_panes(const state::UiState& ui, const session::TerminalMap& terminals);

}  // namespace workspaces
}  // namespace commands
