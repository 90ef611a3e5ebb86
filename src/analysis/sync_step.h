#pragma once
/// The step of a sync: the rows of a reviewed comparison copied in order, each into its target's containing
/// folder, replacing what is there recoverably. A retry of a sync's failed rows runs through the same step.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "operations/registry.h"
#include "operations/transfer_entries.h"
#include "operations/writing_run.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace analysis {

/// One row of the sync list: its source as the comparison listed it and where it goes.
struct SyncRow {
  vfs::FileMeta source;
  operations::SyncRowTarget to;
};

/// The rows a sync copies into `destination_root`, in order, each checked before anything is copied.
struct SyncPlan {
  std::string destination_root;
  std::vector<SyncRow> rows;
};

/// The sync list, taken and checked once the write slot is held; a refusal refuses the sync as a whole,
/// before anything is copied.
using PrepareSync =
    std::function<base::Result<SyncPlan>(const std::shared_ptr<vfs::OperationControl>& control)>;

/// Plans the rows `prepare` gives (every target refreshed at the end, every source measured), then copies
/// each row's source into its target's containing folder: a row with a destination entry replaces it, one
/// without fails on a taken name. The folder is noted in the write journal (`note_writing`) before the copy
/// stages anything in it, so a start after a kill finds what the copy left there; a note that fails fails
/// its row. A done row is named by its source and undone by the replacement's own undo group or the
/// capture of the copy; messages name what they are about themselves. The record keeps each failed row
/// (`operations::SyncRetryStep`) with its source as checked, so a retry can copy it again.
class SyncStep : public operations::Step {
 public:
  SyncStep(const operations::TransferServices& services, PrepareSync prepare);

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& item) override;
  std::optional<operations::RetryPlan> retry_plan(const operations::OperationOutputs& outputs) const override;

 private:
  operations::TransferServices engine_;
  operations::WritingNoter note_writing_;
  PrepareSync prepare_;
  SyncPlan plan_;
};

}  // namespace analysis
