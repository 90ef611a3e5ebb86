#pragma once
/// The undo executor: takes back the groups of one undo record through the location, entry by entry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "operations/undo.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace operations {

/// What undoing a record's groups came to: the entries undone, the error of each group that stopped (in the
/// order they arose), the groups still holding entries, in their order, and the sentence of each entry
/// taken off because what it would take back is no longer there (`gone_sentence`), in the order met, with
/// how many of them were items of the Recycle Bin.
struct UndoneGroups {
  std::uint64_t done = 0;
  std::vector<base::Error> errors;
  std::vector<UndoGroup> left;
  std::vector<std::string> gone;
  std::size_t gone_from_bin = 0;
};

/// One sentence for the entries `undone` took off as gone, or none when there were none: the entry's own
/// sentence for one; "{n} items are no longer in the Recycle Bin" when every one was in it; else "{n}
/// items are no longer where this step would take them from".
std::optional<std::string> gone_summary(const UndoneGroups& undone);

/// The undo of one record's groups, last group first: each group's entries in order through `undo_entry`
/// until one fails, which stays in its group with those after it. An entry whose item is no longer where
/// its undo would take it from (`gone_sentence`) is taken off its group untouched, neither done nor failed,
/// and the group goes on. A run of groups of one trashed item each
/// (what a trash records) is restored in one `undo_trashed` call, which reads what the items share once;
/// each item still succeeds or fails on its own, in the same order.
UndoneGroups undo_groups(std::vector<UndoGroup> groups, const std::shared_ptr<vfs::Vfs>& location,
                         runtime::WorkerPool& pool, const ApplyRenamePlan& rename_plan);

}  // namespace operations
