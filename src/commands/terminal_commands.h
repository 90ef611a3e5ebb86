#pragma once
/// The terminal commands: terminal_open starts a session on a local or SSH folder and keeps its output
/// channel open past its answer, until the session's end marker; the six session commands run at once on
/// the delivering thread and never fail for an id that is not open; terminal_paths tells which of the
/// locations the window found in terminal output are local folders (true), other local items (false) or
/// neither (null).

#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"

namespace terminal {
class Terminals;
}

namespace commands {

/// The answers of terminal_paths for the first `kTerminalPathsLimit` of `paths`, as compact JSON.
inline constexpr std::size_t kTerminalPathsLimit = 64;
std::string terminal_paths(const std::vector<std::string>& paths);

std::vector<CommandRow> terminal_commands(TaskRunner blocking_pool);

}  // namespace commands
