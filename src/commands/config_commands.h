#pragma once
/// The configuration commands: load_config, save_settings and save_keymaps. Each runs its file work as one
/// blocking step on the blocking pool, under the configuration lock.

#include <vector>

#include "commands/dispatcher.h"

namespace commands {

/// The table rows of the configuration commands; their steps start on `blocking_pool`.
std::vector<CommandRow> config_commands(TaskRunner blocking_pool);

}  // namespace commands
