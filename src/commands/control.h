#pragma once
/// The control commands: short calls that steer long work while it runs. They run at once on the main
/// thread, take at most one plain lock for a lookup, removal or copy, and never wait.

#include <string>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "operations/registry.h"
#include "search/running.h"

namespace commands {

/// Sets the cancelled flag of the operation registered under `op_id`; an unknown id changes nothing.
void cancel_operation(const operations::ActiveOperations& operations, const std::string& op_id);

/// Sets the paused flag of the operation registered under `op_id` to `paused`; an unknown id changes
/// nothing.
void pause_operation(const operations::ActiveOperations& operations, const std::string& op_id, bool paused);

/// The operation history as a compact JSON array, the most recent record first. Fails when the history
/// cannot be read (a task failed while holding its lock).
Outcome<JsonText> operation_history(const operations::OperationHistory& history);

/// Stops the tab's running search, if any.
void stop_search(search::Searches& searches, const std::string& tab_id);

/// One history entry: {"id","label","status","destination","source_locations","processed","skipped",
/// "failed","errors","started","finished"} in this order; "finished" is null while the operation runs.
std::string serialize_history(const std::vector<operations::OperationRecord>& records);

/// The table rows of the control commands.
std::vector<CommandRow> control_commands();

}  // namespace commands
