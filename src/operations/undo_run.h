#pragma once
/// The undo executor: takes back the groups of one undo record through the location, entry by entry.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "operations/undo.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace operations {

/// What undoing a record's groups came to: the entries undone, the error of each group that stopped (in the
/// order they arose), and the groups still holding entries, in their order.
struct UndoneGroups {
  std::uint64_t done = 0;
  std::vector<base::Error> errors;
  std::vector<UndoGroup> left;
};

/// The undo of one record's groups, last group first: each group's entries in order through `undo_entry`
/// until one fails, which stays in its group with those after it. A run of groups of one trashed item each
/// (what a trash records) is restored in one `undo_trashed` call, which reads what the items share once;
/// each item still succeeds or fails on its own, in the same order.
UndoneGroups undo_groups(std::vector<UndoGroup> groups, const std::shared_ptr<vfs::Vfs>& location,
                         runtime::WorkerPool& pool, const ApplyRenamePlan& rename_plan);

}  // namespace operations
