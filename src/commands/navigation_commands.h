#pragma once
/// The navigation commands: folder changes and history steps streamed to the tab, tab loading, listing
/// queries, server locations in tabs, the tab commands, and location_capabilities. They take the back end's
/// navigation state under the key "backend" and the window's session under "sessions".

#include <vector>

#include "commands/dispatcher.h"

namespace commands {

std::vector<CommandRow> navigation_commands();

}  // namespace commands
