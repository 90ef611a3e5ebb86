#pragma once
/// What a writing run and the transfer engine use of the program: the locations, the pools, the undo
/// history, and the frame a run registers, records and reports in.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "operations/undo.h"
#include "operations_support/staging.h"
#include "runtime/fifo_lock.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace operations {

/// Notes, until the answer is dropped, that a run writes `names` into the folder `destination`, so that a
/// start after a kill finds the hidden files it left there. A failure refuses the run.
using WritingNoter = std::function<base::Result<std::unique_ptr<operations_support::StagingJournal::Note>>(
    const std::string& destination, const std::vector<std::string>& names)>;

/// What the engine uses: the locations (whole location strings), the pool that captures run their listings
/// on (an elastic pool: a listing may wait on a slow mount), and the undo history's push, for the two
/// replacement failures that leave a recovery pending and for a run's own undo record. A run
/// (`run_transfer`) also takes the frame it registers, records and reports in: the registry, the history
/// (none: nothing recorded), the progress events, the single write slot (kept alive by `owner`), where it
/// notes the folders it writes in (empty: nowhere) and the clock its record's start and finish times are
/// read from (empty: the system clock, `unix_time_millis`).
struct TransferServices {
  std::shared_ptr<vfs::Vfs> locations;
  runtime::ElasticPool* pool = nullptr;
  std::function<void(std::string label, std::vector<UndoGroup> groups)> push_undo = nullptr;
  ActiveOperations* operations = nullptr;
  OperationHistory* history = nullptr;
  EmitEvent emit = nullptr;
  runtime::FifoLock* write_slot = nullptr;
  std::shared_ptr<void> owner = nullptr;
  WritingNoter note_writing = nullptr;
  std::function<std::uint64_t()> clock = nullptr;
};

}  // namespace operations
