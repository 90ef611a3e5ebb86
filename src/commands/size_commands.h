#pragma once
/// The size commands: `measure` totals the selected entries of a tab (or the tab's folder), `folder_size`
/// totals one location. Both only read: they register under the interface's id so that `cancel_operation`
/// stops their walk, and take neither the write slot nor an undo record; they send no progress events.

#include <string>
#include <vector>

#include "base/json_write.h"
#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "operations/registry.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "vfs/interface_records.h"

namespace commands {

/// {"bytes","files","dirs","partial"} in this order.
void serialize_folder_size(base::JsonWriter& out, const vfs::FolderSize& size);

/// The totals of the selected entries walked one after another, in the order of the names; with no names,
/// of the tab's folder. Rejects with the selection's failure or the registration's; once registered it
/// always answers, and after a cancel it answers the totals counted up to then. The walks' listings run on
/// `walk_pool`, which must not be the bounded blocking pool (the caller waits for them).
Outcome<vfs::FolderSize> measure(state::Backend& backend, operations::ActiveOperations& operations,
                                       runtime::WorkerPool& walk_pool, state::PaneSide side, const std::string& tab_id,
                                       const std::vector<std::string>& names, const std::string& op_id);

/// The totals of the location `path`; a location that resolves to nothing gives zeros. Rejects with the
/// registration's failure, or with "cancelled" when the operation was cancelled during the walk.
Outcome<vfs::FolderSize> folder_size(state::Backend& backend, operations::ActiveOperations& operations,
                                           runtime::WorkerPool& walk_pool, const std::string& path,
                                           const std::string& op_id);

/// The rows of `measure` and `folder_size`.
std::vector<CommandRow> size_commands(runtime::ElasticPool& walk_pool);

}  // namespace commands
