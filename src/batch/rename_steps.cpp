/*
 * Renames one listed entry, or a whole kept preview, as a two-phase step. The plan phase settles
 * target paths, the label and the folder shown, and stores them in the step; the run phase reads
 * those stored values, so it must come second. Undo steps are captured only after the renaming,
 * from where the items really ended up, so a refused rename leaves no undo record.
 */
#include "batch/rename_steps.h"

#include <utility>

#include "batch/apply.h"
#include "batch/preview.h"
#include "operations/undo.h"
#include "operations_support/snapshot.h"

namespace batch {

// Exactly 1 takes the singular; any other count, 0 included, takes "items".
std::string batch_rename_label(std::size_t changed) {
  return "Rename " + std::to_string(changed) + (changed == 1 ? " item" : " items");
}

std::string rename_label(std::string_view old_name, std::string_view new_name) {
  std::string label = "Rename \u201C";
  label.append(old_name).append("\u201D to \u201C").append(new_name).append("\u201D");
  return label;
}

RenameStep::RenameStep(operations::ChangeServices services, base::Result<operations::SelectedEntries> selection,
                       std::string new_name, std::string label)
    : services_(std::move(services)), selection_(std::move(selection)), new_name_(std::move(new_name)),
      label_(std::move(label)) {}

base::Result<std::vector<vfs::FileMeta>> RenameStep::plan(operations::RunningOperation&,
                                                          operations::OperationOutputs&,
                                                          const std::vector<vfs::FileMeta>&) {
  // The selection may already carry an error, so it is tested before it is opened. A successful
  // one must hold at least one entry, because front() on an empty container is undefined.
  if (!selection_) return base::fail(selection_.error());
  entry_ = selection_->entries.front();
  vfs::Vfs& locations = *services_.locations;
  auto parent = locations.breadcrumb_parent(entry_.path);
  if (!parent) return base::fail(base::ErrorKind::invalid_input, std::string(kCannotRenameRoot));
  // The label and folder are set before the write check and the join, so a refusal by either comes
  // after the record has been described.
  describe(label_, *parent, {*parent});
  if (auto writable = operations::require_write(locations, *parent); !writable) return base::fail(writable.error());
  auto target = locations.join(*parent, new_name_);
  if (!target) return base::fail(std::move(target.error()));
  target_ = std::move(*target);
  // The returned entry only gives the run its single item; run_item ignores its arguments and
  // works from entry_ and target_.
  return std::vector<vfs::FileMeta>{entry_};
}

operations::ItemOutcome RenameStep::run_item(operations::RunningOperation&, std::size_t, const vfs::FileMeta&) {
  if (auto renamed = services_.locations->rename_listed(entry_, target_); !renamed) {
    base::Error error = std::move(renamed.error());
    // The location's own words follow what a person reads first: the name is taken, and what to do.
    if (error.kind == base::ErrorKind::already_exists) {
      // Only the message is rewritten: the kind stays already_exists, so callers that branch on it
      // see no difference.
      error.message = "An item named \u201C" + new_name_ + "\u201D is already in this folder; choose another name (" +
                      error.message + ")";
    }
    return refused(std::move(error));
  }
  // The undo pair runs from the old path to the new one and is captured where the entry now is, so
  // this must follow the successful rename.
  services_.push_undo(rename_label(entry_.name, new_name_),
                      operations::capture_transferred(services_.locations, {{entry_.path, target_}}, *services_.pool));
  return operations::ItemDone{};
}

namespace {

/// The undo steps of the items a batch left away from their sources; an item that cannot be captured
/// where it is now is left out.
std::vector<operations::RenameUndoEntry> capture_renamed(const std::shared_ptr<vfs::Vfs>& locations,
                                                         runtime::WorkerPool& pool, const AppliedRenames& applied) {
  std::vector<operations::RenameUndoEntry> steps;
  for (const auto& [source, current] : applied.placements) {
    // An item still at its source, or put back there, has nothing to undo.
    if (current == source) continue;
    auto snapshot = operations_support::capture_entry(locations, current, pool);
    if (!snapshot) continue;
    // The step leads from the current place back to the source: for a.txt renamed to b.txt it
    // holds b.txt first, then a.txt.
    steps.push_back(operations::RenameUndoEntry{current, source, std::move(*snapshot)});
  }
  return steps;
}

}  // namespace

RenameBatchStep::RenameBatchStep(operations::ChangeServices services, std::optional<RenamePreview> preview,
                                 std::string journal_folder)
    : services_(std::move(services)), preview_(std::move(preview)), journal_folder_(std::move(journal_folder)) {}

base::Result<std::vector<vfs::FileMeta>> RenameBatchStep::plan(operations::RunningOperation& running,
                                                               operations::OperationOutputs& outputs,
                                                               const std::vector<vfs::FileMeta>& sources) {
  if (!preview_) return base::fail(base::ErrorKind::not_found, std::string(kPreviewExpired));
  // An empty preview counts as a conflict, which also guarantees that rows.front() further down
  // has a row to return.
  bool conflicts = preview_->rows.empty();
  for (const RenameRow& row : preview_->rows) conflicts = conflicts || row.error.has_value();
  if (conflicts) return base::fail(base::ErrorKind::already_exists, std::string(kResolveConflicts));
  std::string only_name;
  for (const RenameRow& row : preview_->rows) {
    // Rows that keep their path stay in the preview but are not counted. With three rows of which
    // one is unchanged, changed_ is 2. only_name ends as the last changed row's name, which is the
    // right one when changed_ is 1.
    if (row.target != row.file.path) {
      ++changed_;
      only_name = row.file.name;
    }
    touched_.push_back(row.file.path);
    touched_.push_back(row.target);
  }
  // The first row alone decides the folder. When it has no parent, the record gets an empty folder
  // and no source folders instead of a refusal.
  std::optional<std::string> folder = services_.locations->breadcrumb_parent(preview_->rows.front().file.path);
  describe(operations::count_label("Renaming", changed_, only_name, "items"), folder.value_or(""),
           folder ? std::vector{*folder} : std::vector<std::string>{});
  return ChangeStep::plan(running, outputs, sources);
}

operations::ItemOutcome RenameBatchStep::run_item(operations::RunningOperation& running, std::size_t,
                                                  const vfs::FileMeta&) {
  // The rows hold the items as the tab listed them: anything changed since then blocks the whole batch.
  std::vector<RenamePair> plan;
  // Checking and renaming are kept apart: the plan is filled row by row, but nothing is applied
  // until the last row has passed, so a mismatch in any row leaves every item where it was.
  for (const RenameRow& row : preview_->rows) {
    const operations_support::EntrySnapshot listed{row.file, std::nullopt};
    if (auto same = operations_support::verify_unchanged(listed, services_.locations, row.file.path, *services_.pool); !same) {
      return refused(std::move(same.error()));
    }
    plan.push_back(RenamePair{row.file.path, row.target, row.file.version_tag});
  }
  AppliedRenames applied = apply_rename_plan(plan, *services_.locations, journal_folder_);
  std::uint64_t moved = 0;
  // Counted from the final placements, not from the rows, so an item that was moved and then put
  // back does not count.
  for (const auto& [source, current] : applied.placements) moved += current != source ? 1 : 0;
  std::vector<operations::RenameUndoEntry> steps = capture_renamed(services_.locations, *services_.pool, applied);
  if (!steps.empty()) {
    operations::UndoGroup group;
    // All steps go into one entry of one group, so the batch is undone as a single record.
    group.push_back(operations::UndoEntry{operations::UndoEntry::Renamed{std::move(steps)}});
    std::vector<operations::UndoGroup> groups;
    groups.push_back(std::move(group));
    services_.push_undo(batch_rename_label(changed_), std::move(groups));
  }
  // A batch without errors reports the planned count, otherwise what really moved: with 5 planned,
  // some errors and 2 items left at new places, it stores 2.
  running.control().processed.store(applied.errors.empty() ? changed_ : moved);
  if (applied.errors.empty()) {
    for (const RenameRow& row : preview_->rows) names_.push_back(row.new_name);
  }
  return done_with_errors(std::move(applied.errors));
}

}  // namespace batch
