#pragma once
/// The path box's commands: resolve_location (the folder to open for typed text) and complete_path (the
/// folders typed text could continue with). Both read the managed router under the key "backend".

#include <vector>

#include "commands/dispatcher.h"

namespace commands {

std::vector<CommandRow> location_commands();

}  // namespace commands
