#pragma once
/// The program's command table: every IPC command whose body exists, from one explicit list.

#include "commands/dispatcher.h"

namespace commands {

/// `blocking_pool` starts the blocking steps of the commands.
CommandTable command_table(TaskRunner blocking_pool);

}  // namespace commands
