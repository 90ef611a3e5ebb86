#pragma once
/// The undo capture of moved entries: each entry at its new location, with the location it came from.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "operations/undo.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace operations {

/// For each (source, target) pair in order whose target can be captured, a list holding one `Moved` entry:
/// the target's snapshot, the target and the source as its origin. A failed capture leaves the pair out.
std::vector<UndoGroup> capture_transferred(const std::shared_ptr<vfs::Vfs>& location,
                                           const std::vector<std::pair<std::string, std::string>>& pairs,
                                           runtime::WorkerPool& pool);

}  // namespace operations
