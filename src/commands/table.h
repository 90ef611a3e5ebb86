#pragma once
/// The program's command table: every IPC command whose body exists, from one explicit list.

#include "commands/dispatcher.h"

namespace commands {

CommandTable command_table();

}  // namespace commands
