#pragma once
/// The commands that reach the desktop outside the window: a terminal of the system opened in a folder, and
/// the desktop integration's actions.

#include <string>
#include <vector>

#include "base/result.h"
#include "commands/dispatcher.h"

namespace commands {

/// The desktop integration actions the window may run; "install" and "uninstall" belong to the command
/// line.
inline constexpr std::string_view kIntegrationActions[] = {"status", "menu-on", "menu-off", "folders-on", "restore"};

inline constexpr std::string_view kNoTerminalInstalled =
    "No terminal program is installed. Install x-terminal-emulator, gnome-terminal or xterm, then try again";

/// Starts the first of "x-terminal-emulator", "gnome-terminal --working-directory=FOLDER" and "xterm" that
/// starts, in `folder`, with its standard streams on /dev/null, and returns once it runs; a thread of its own
/// waits for it to end and reaps it. Fails with "cannot start a terminal: {the last start's error}", which
/// follows `kNoTerminalInstalled` in parentheses when none of them is there.
[[nodiscard]] base::Status open_console_window(const std::string& folder);

/// `open_terminal` (a tab's folder or one of its entries) and `windows_integration` (an admitted action run
/// on the blocking pool, answering the integration's status).
std::vector<CommandRow> shell_commands(TaskRunner blocking_pool);

}  // namespace commands
