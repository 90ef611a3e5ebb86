#pragma once
/// The two renames as steps of a recorded change (`operations::run`): one listed entry renamed in place, and
/// a kept preview applied as a batch. Each takes what its command resolved (the entry and the new name, the
/// preview taken out of the kept ones) and refuses inside the run, with an error of its kind, so that every
/// refusal is recorded and answered alike.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/records.h"
#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "vfs/vfs.h"

namespace batch {

inline constexpr std::string_view kPreviewExpired = "Rename preview expired; preview again";
inline constexpr std::string_view kResolveConflicts = "Resolve all rename conflicts before applying";

/// "Rename 1 item", "Rename 3 items".
std::string batch_rename_label(std::size_t changed);

/// "Rename “{old}” to “{new}”".
std::string rename_label(std::string_view old_name, std::string_view new_name);

/// Renames the one entry of `selection` to `new_name` (used as received) in the folder of its breadcrumb
/// trail, never replacing anything, and pushes a move-kind undo record labelled `rename_label`. Refuses,
/// with nothing changed: the selection's error, "Cannot rename a root" (`invalid_input`), "this location is
/// read-only" (`permission`), the join's error, the rename's error; a name already taken (`already_exists`)
/// first reads "An item named “{new}” is already in this folder; choose another name (" with the rename's
/// message and ")". The record is labelled `label` and names the entry's folder as where it writes and as
/// its source folder. Undo captures list on the services' pool.
class RenameStep final : public operations::ChangeStep {
 public:
  RenameStep(operations::ChangeServices services, base::Result<operations::SelectedEntries> selection,
             std::string new_name, std::string label);

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& item) override;

  const vfs::FileMeta& entry() const { return entry_; }
  /// The location the entry gets, once planned.
  const std::string& target() const { return target_; }

 private:
  operations::ChangeServices services_;
  base::Result<operations::SelectedEntries> selection_;
  vfs::FileMeta entry_;
  std::string new_name_;
  std::string label_;
  std::string target_;
};

/// Applies a kept preview, a change of one thing that counts what moved: refused when the preview is gone
/// ("Rename preview expired; preview again", `not_found`), has no rows or a row with an error ("Resolve all
/// rename conflicts before applying", `already_exists`), or when any row's item is no longer as the tab
/// listed it (the check's error); then applies the plan (`apply_rename_plan`, journaled in
/// `journal_folder` when it is not empty), pushes one "Rename N items" record of the items left away from
/// their sources, and keeps what failed as the item's warnings with their kinds. The record is labelled
/// "Renaming {n} items" (the item's name for one) in the first row's folder. Captures and checks list on
/// the services' pool.
class RenameBatchStep final : public operations::ChangeStep {
 public:
  RenameBatchStep(operations::ChangeServices services, std::optional<RenamePreview> preview,
                  std::string journal_folder);

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& item) override;

  /// Each row's item and target, once planned.
  const std::vector<std::string>& touched() const { return touched_; }
  /// The rows' new names, when every row was renamed.
  std::vector<std::string> take_names() { return std::move(names_); }

 private:
  operations::ChangeServices services_;
  std::optional<RenamePreview> preview_;
  std::string journal_folder_;
  std::size_t changed_ = 0;
  std::vector<std::string> touched_;
  std::vector<std::string> names_;
};

}  // namespace batch
