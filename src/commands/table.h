#pragma once
/// The program's command table: every IPC command whose body exists, from one explicit list.

#include "commands/dispatcher.h"
#include "runtime/pool.h"

namespace commands {

/// `blocking_pool` starts the blocking steps of the commands; streamed listings race their waits, and
/// refreshes list their folders, on `listing_pool`, which must outlive the table.
CommandTable command_table(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool);

}  // namespace commands
