#pragma once
/// The library's commands: load_library, save_library_item and open_collection.

#include <vector>

#include "commands/dispatcher.h"

namespace commands {

/// The table rows of the library commands; their file work runs on `blocking_pool`.
std::vector<CommandRow> library_commands(TaskRunner blocking_pool);

}  // namespace commands
