#pragma once
/// The changes that take items away: delete for good, move to the trash, restore from the Recycle Bin, empty
/// it. Each step is handed what its command read (a tab's selection, or why it could not be read) and works
/// through the services' locations alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "vfs/vfs.h"

namespace operations {

/// The refusal of a trash in a location that has none.
inline constexpr std::string_view kNoTrash = "this location has no trash; use the explicit Delete Permanently action";

/// Deletes the selected entries for good, one item each, once every one of them is writable: one read-only
/// entry refuses the change before anything is deleted. Only a real folder goes with its contents; a link
/// to a folder is removed as a link; an entry that is no longer the one listed stays and fails.
class DeleteStep final : public ChangeStep {
 public:
  DeleteStep(ChangeServices services, base::Result<SelectedEntries> selection, std::string label);

  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& entry) override;

  /// What the step deletes, once it planned.
  const std::vector<vfs::FileMeta>& entries() const { return entries_; }

 private:
  ChangeServices services_;
  base::Result<SelectedEntries> selection_;
  std::string label_;
  std::vector<vfs::FileMeta> entries_;
};

/// Moves locations to the trash as one item: the locations' trash takes them all at once, counted by what
/// moved. A local path that is not absolute ("\"<path>\" is not an absolute path on this computer",
/// `invalid_input`) or a location without a name (a root) refuses the change before anything moves; nothing
/// moves unless
/// every location has a trash (else the one error `kNoTrash`, of kind `unsupported`). When the first
/// location has a recoverable trash, all go there with a recovery record each, and one undo record "Move
/// “{name}” to the Recycle Bin" / "Move {n} items to the Recycle Bin", named and counted by what moved, is
/// pushed while the change holds the slot; otherwise the location's own trash takes them, without undo.
class TrashStep final : public ChangeStep {
 public:
  /// What a trash does when nothing moved because no trash takes any of its items (every one failed
  /// `unsupported`, one error each).
  enum class WithoutTrash {
    /// Its record fails with the errors, as any change that did nothing.
    fails,
    /// It asks the person whether to delete them for good: the change did nothing and its record is
    /// withdrawn, so the history keeps only the delete that follows the answer; the errors are `question`.
    asks,
  };

  /// The locations as given.
  TrashStep(ChangeServices services, std::vector<std::string> locations);
  /// The selected entries as their listing showed them: an entry that is no longer the one listed stays and
  /// fails.
  TrashStep(ChangeServices services, base::Result<std::vector<vfs::FileMeta>> listed, WithoutTrash without_trash);

  /// Describes the record by what it trashes and refuses a root, before anything moves.
  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

  /// What the step trashes (once it planned, for a selection).
  const std::vector<std::string>& locations() const { return locations_; }
  /// The errors of a trash that asked (`WithoutTrash::asks`), one per item with its kind; none otherwise.
  const std::optional<ItemErrors>& question() const { return question_; }

 private:
  ChangeServices services_;
  std::vector<std::string> locations_;
  std::optional<base::Result<std::vector<vfs::FileMeta>>> listed_;
  WithoutTrash without_trash_ = WithoutTrash::fails;
  std::optional<ItemErrors> question_;
};

/// Restores the selected entries of a Recycle Bin tab at once: a change of one item that counts what left
/// the bin as processed and, when the restore ended, what stayed as skipped. An entry whose name is taken
/// where it goes back is settled by `taken`: with `TakenName::refuse` the change asks the person (refused
/// `already_exists` before anything moves, its record withdrawn). The entries of earlier undo steps that
/// trashed the items put back are taken off them (`ChangeServices::drop_undo`).
class RestoreStep final : public ChangeStep {
 public:
  RestoreStep(ChangeServices services, base::Result<SelectedEntries> selection, std::string label,
              vfs::TakenName taken);

  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

 private:
  /// The selected locations the bin no longer lists, read in one listing; when it cannot be listed, all of
  /// them if `all_went` (a whole restore that skips nothing), else none.
  std::vector<std::string> left_the_bin(bool all_went) const;

  ChangeServices services_;
  base::Result<SelectedEntries> selection_;
  std::string label_;
  vfs::TakenName taken_;
  std::vector<std::string> locations_;
};

/// Empties every trash of the user: a change of one item.
class EmptyTrashStep final : public ChangeStep {
 public:
  explicit EmptyTrashStep(ChangeServices services) : services_(std::move(services)) {}

  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

 private:
  ChangeServices services_;
};

}  // namespace operations
