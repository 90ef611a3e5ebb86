#include "operations/undo_step.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "operations/undo_run.h"

namespace operations {

UndoStep::UndoStep(ChangeServices services, UndoHistory& history, ApplyRenamePlan rename_plan, ShowLabel show_label)
    : services_(std::move(services)), history_(history), rename_plan_(std::move(rename_plan)),
      show_label_(std::move(show_label)) {}

base::Result<std::vector<vfs::FileMeta>> UndoStep::plan(RunningOperation& running, OperationOutputs& outputs,
                                                        const std::vector<vfs::FileMeta>& sources) {
  runtime::FifoLock::Guard held = history_.lock.lock();
  auto& records = history_.records;
  if (records.empty()) return base::fail(base::ErrorKind::not_found, std::string(kNothingToUndo));
  UndoRecord& record = records.back();
  label_ = record.label;
  describe("Undoing " + record.label, "", {});
  touched_ = undo_paths(record);
  // The record stays in its place with no entries while they are worked on, so that a push meanwhile
  // lands after it; no other record is ever without entries, and the write slot keeps a second undo out.
  groups_ = std::exchange(record.entries, {});
  return ChangeStep::plan(running, outputs, sources);
}

ItemOutcome UndoStep::run_item(RunningOperation& running, std::size_t, const vfs::FileMeta&) {
  UndoneGroups undone = operations::undo_groups(std::move(groups_), services_.locations, *services_.pool, rename_plan_);
  std::optional<std::string> next_label;
  {
    runtime::FifoLock::Guard held = history_.lock.lock();
    auto& records = history_.records;
    auto kept = std::find_if(records.rbegin(), records.rend(),
                             [](const UndoRecord& record) { return record.entries.empty(); });
    // Gone only when pushes meanwhile made it the oldest past the limit: what is left goes with it.
    if (kept != records.rend()) {
      if (undone.left.empty()) {
        records.erase(std::next(kept).base());
      } else {
        kept->entries = std::move(undone.left);
      }
    }
    if (!records.empty()) next_label = records.back().label;
  }
  show_label_(std::move(next_label));
  running.control().processed.store(undone.done);
  undone_ = undone.done;
  gone_ = gone_summary(undone);
  return done_with_errors(std::move(undone.errors));
}

}  // namespace operations
