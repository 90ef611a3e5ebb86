#pragma once
/// The undo of the undo history's newest record as a step of a recorded change
/// (`operations::run`).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/change_step.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "vfs/vfs.h"

namespace operations {

inline constexpr std::string_view kNothingToUndo = "nothing to undo";

/// Undoes the newest record of `history`, a change of one thing that counts the entries undone and keeps
/// what failed of them as its warnings with their kinds. The record is taken once the change holds the
/// write slot, which keeps a second undo out: refused with "nothing to undo" (`not_found`) when there is
/// none; otherwise its entries are taken out under the history's lock, the record left in its place, and
/// worked through without the lock (`undo_groups`); then, under the lock again, the groups left go back
/// into it, or it is dropped when none is, and `show_label` gets the new last record's label (none when
/// the history is empty). The change's record reads "Undoing {label}". Captures list on the services' pool;
/// `history` must outlive the step.
class UndoStep final : public ChangeStep {
 public:
  using ShowLabel = std::function<void(std::optional<std::string> label)>;

  UndoStep(ChangeServices services, UndoHistory& history, ApplyRenamePlan rename_plan, ShowLabel show_label);

  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

  /// The undone record's label, once planned.
  const std::string& label() const { return label_; }
  /// What the undone record changed, once planned.
  const std::vector<std::string>& touched() const { return touched_; }
  /// The entries taken back.
  std::uint64_t undone() const { return undone_; }
  /// What was taken off as no longer there, in one sentence (`gone_summary`).
  const std::optional<std::string>& gone() const { return gone_; }

 private:
  ChangeServices services_;
  UndoHistory& history_;
  ApplyRenamePlan rename_plan_;
  ShowLabel show_label_;
  std::vector<UndoGroup> groups_;
  std::string label_;
  std::vector<std::string> touched_;
  std::uint64_t undone_ = 0;
  std::optional<std::string> gone_;
};

}  // namespace operations
