// Delete for good, move to the trash, restore from the Recycle Bin, empty it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "navigation/refresh.h"
#include "operations/removal_steps.h"
#include "operations/writing_run.h"

namespace commands::files {

Outcome<OperationOutcome> delete_items(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, state::PaneSide side,
                                       const std::string& tab_id, const std::vector<std::string>& file_names) {
  const std::string label = operations::operation_label("Deleting", file_names, "items");
  const operations::ChangeServices services = change_services(backend, pool, history);
  operations::DeleteStep step(services, selected_entries(backend, side, tab_id, file_names), label);
  // Two levels of failure come back: an empty `errors` means the whole change was refused, while a
  // value holds the failures of single entries and still leads to a refresh.
  auto errors = change_errors(operations::run_change(services, label, step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // No names are passed, as a deletion leaves no new entry to point at.
  return refresh_after_items(operations::locations_of(step.entries()), false, false, {}, std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> trash_items(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::vector<std::string>& file_names) {
  const operations::ChangeServices services = change_services(backend, pool, history);
  auto selection = selected_entries(backend, side, tab_id, file_names);
  // The step takes a `base::Result`, so the selection is turned into one: its entries are moved
  // out, or its error is carried over. The first branch names the type in full because both
  // branches of the conditional need a common type.
  base::Result<std::vector<vfs::FileMeta>> listed =
      selection ? base::Result<std::vector<vfs::FileMeta>>(std::move(selection->entries)) : base::fail(selection.error());
  // The window asks whether to delete for good what no trash takes, so that trash records nothing.
  operations::TrashStep step(services, std::move(listed), operations::TrashStep::WithoutTrash::asks);
  // The label is made from the requested names and not from `listed`, which has been moved into
  // the step by now.
  auto errors = change_errors(operations::run_change(services, operations::operation_label("Trashing", file_names, "items"),
                                                     step, operations::ItemCounting::step));
  // This must come before the check of `errors`: a trash that ends in a question is answered as an
  // outcome whose errors are the question's, so that the window can ask. With the order reversed,
  // a run that also came back as a failure would lose the question.
  if (step.question()) return refresh_after_items(step.locations(), true, false, {}, *step.question(), backend, pool);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // The first flag asks for a refresh of the Recycle Bin, where the moved entries now show; the
  // second, for every local tab, stays off because the touched locations are known.
  return refresh_after_items(step.locations(), true, false, {}, std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> trash_paths(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, const std::vector<std::string>& paths) {
  const operations::ChangeServices services = change_services(backend, pool, history);
  // Built from bare paths and without `WithoutTrash::asks`, so there is no question to look at
  // after the run: when no trash takes the paths, the change fails and its record says so.
  operations::TrashStep step(services, paths);
  // There is no selection to name, so the label is formed from the number of paths.
  auto errors = change_errors(operations::run_change(services, operations::count_label("Trashing", paths.size(), "", "items"),
                                                     step, operations::ItemCounting::step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_items(step.locations(), true, false, {}, std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> restore_items(state::Backend& backend, runtime::ElasticPool& pool,
                                        operations::OperationHistory& history, state::PaneSide side,
                                        const std::string& tab_id, const std::vector<std::string>& file_names,
                                        vfs::TakenName taken) {
  const std::string label = operations::operation_label("Restoring", file_names, "items");
  const operations::ChangeServices services = change_services(backend, pool, history);
  // `taken` decides inside the step what happens to an entry whose old name is in use; nothing
  // about name conflicts is settled here.
  operations::RestoreStep step(services, selected_entries(backend, side, tab_id, file_names), label, taken);
  auto errors = change_errors(operations::run_change(services, label, step, operations::ItemCounting::step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // Entries go back to folders that need not be open in this tab, so no paths are listed; instead
  // both flags are on, for the Recycle Bin and for every local tab.
  return refresh_after_change({}, true, true, {}, {}, backend, pool);
}

Outcome<state::StateDelta> empty_trash(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history) {
  const operations::ChangeServices services = change_services(backend, pool, history);
  operations::EmptyTrashStep step(services);
  auto errors = change_errors(operations::run_change(services, "Emptying the Recycle Bin", step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // No folder is listed, only the Recycle Bin flag is set. The refresh comes after the emptying,
  // so a failure returned from here does not mean that the bin was left untouched.
  auto delta = navigation::refresh_changed_folders(backend, pool, {}, true, false);
  if (!delta) return tl::unexpected(std::move(delta.error()));
  return std::move(*delta);
}

}  // namespace commands::files
