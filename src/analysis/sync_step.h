#pragma once
/// The step of a sync: the rows of a reviewed comparison copied in order, each into its target's containing
/// folder, replacing what is there recoverably.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/comparison.h"
#include "base/result.h"
#include "operations/transfer_entries.h"
#include "operations/writing_run.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace analysis {

/// The sync list, taken and checked once the write slot is held; a refusal refuses the sync as a whole,
/// before anything is copied.
using PrepareSync =
    std::function<base::Result<std::vector<ComparisonRow>>(const std::shared_ptr<vfs::OperationControl>& control)>;

/// Plans the rows `prepare` gives (every target refreshed at the end, every source measured), then copies
/// each row's source into its target's containing folder: a row with a destination entry replaces it, one
/// without fails on a taken name. The folder is noted in the write journal (`note_writing`) before the copy
/// stages anything in it, so a start after a kill finds what the copy left there; a note that fails fails
/// its row. A done row is named by its source and undone by the replacement's own undo group or the
/// capture of the copy; messages name what they are about themselves.
class SyncStep : public operations::Step {
 public:
  SyncStep(const operations::TransferServices& services, PrepareSync prepare);

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& item) override;

 private:
  operations::TransferServices engine_;
  operations::WritingNoter note_writing_;
  PrepareSync prepare_;
  std::vector<ComparisonRow> rows_;
};

}  // namespace analysis
