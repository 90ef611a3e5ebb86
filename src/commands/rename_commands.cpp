/*
 * Renames items, either one directly or a batch in two calls. The batch is checked first and kept
 * in the back end under an id; the second call takes it out by that id and applies it as a
 * recorded change. Batch applies, undo included, use the back end's journal folder, and what a
 * recovery from such journals did is turned into a history record here. After a rename that did
 * not fail as a whole, the affected places are refreshed and the outcome is answered.
 */
#include "commands/rename_commands.h"

#include <utility>

#include "batch/apply.h"
#include "batch/preview.h"
#include "batch/rename_steps.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "failure/failure.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "router/router.h"

namespace commands {
namespace {

Outcome<JsonText> outcome_answer(Outcome<OperationOutcome> outcome) {
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  return JsonText{operation_outcome_reply(*outcome)};
}

}  // namespace

Outcome<batch::RenamePreview> rename_preview(state::Backend& backend, state::PaneSide side,
                                                   const std::string& tab_id, const std::vector<std::string>& names,
                                                   const std::vector<std::string>& new_names) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  auto rows = batch::check_rename_rows(selection->entries, new_names, *backend.router);
  if (!rows) return failure::reject(std::move(rows.error()));
  // The id is made only after the checks passed, and the preview is kept before it is returned, so
  // the id a caller receives can already be passed to `rename_batch`.
  batch::RenamePreview preview{batch::new_preview_id(), std::move(*rows)};
  backend.rename_previews.keep(preview);
  return preview;
}

Outcome<OperationOutcome> rename_batch(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, const std::string& id) {
  // The preview is used up whatever follows: a second apply of the same id finds it gone.
  batch::RenameBatchStep step(change_services(backend, pool, history), backend.rename_previews.take(id),
                              backend.rename_journal_folder);
  auto errors = change_errors(
      run_recorded_change(backend, pool, history, "Renaming items", step, operations::ItemCounting::step));
  // Only a failure of the whole change returns here; errors that come back as a list go on into
  // the refreshed outcome.
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_items(step.touched(), /*trash_changed=*/false, /*refresh_local=*/false, step.take_names(),
                             std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> rename_item(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::string& file_name,
                                      const std::string& new_name) {
  const std::string label = "Renaming \u201C" + file_name + "\u201D";
  batch::RenameStep step(change_services(backend, pool, history), selected_entries(backend, side, tab_id, {file_name}),
                         new_name, label);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // Both the old path and the target are passed on as changed, because the entry left one and
  // appeared at the other. The outcome names the new name, as the old one is gone.
  return refresh_after_change({step.entry().path, step.target()}, /*trash_changed=*/false, /*refresh_local=*/false,
                              {new_name}, {}, backend, pool);
}

// The returned function is called later, by undo, so the journal folder is copied into it and it
// holds no reference to `backend`.
operations::ApplyRenamePlan batch_rename_plan(const state::Backend& backend) {
  return [journal_folder = backend.rename_journal_folder](vfs::Vfs& location,
                                                          const std::vector<operations::RenameUndoEntry>& steps) {
    std::vector<batch::RenamePair> plan;
    plan.reserve(steps.size());
    for (const operations::RenameUndoEntry& step : steps) {
      // The pair runs backwards: an item renamed from `a` to `b` has `b` as current and `a` as
      // original, so the plan moves `b` to `a`. The snapshot's version tag goes along so that a
      // different item now found at `b` can be told apart.
      plan.push_back({step.current, step.original, step.snapshot.meta.version_tag});
    }
    batch::AppliedRenames applied = batch::apply_rename_plan(plan, location, journal_folder);
    operations::RenamePlanOutcome outcome;
    for (auto& placement : applied.placements) outcome.locations.push_back(std::move(placement.second));
    outcome.errors = std::move(applied.errors);
    return outcome;
  };
}

// Three summaries and one problem give the label "Recovered 3 interrupted batch renames", four
// error lines and the status with warnings. One summary alone becomes the label itself, with no
// errors and the status complete. Two problems alone give the label of a failed recovery and two
// error lines.
std::optional<operations::OperationRecord> rename_recovery_record(const batch::JournalRecovery& recovery) {
  if (recovery.summaries.empty() && recovery.problems.empty()) return std::nullopt;
  operations::OperationRecord record;
  record.id = "rename-recovery-" + std::to_string(batch::next_rename_number());
  if (recovery.summaries.empty()) {
    record.label = "Interrupted batch renames could not be recovered";
  } else if (recovery.summaries.size() == 1) {
    record.label = recovery.summaries.front();
  } else {
    record.label = "Recovered " + std::to_string(recovery.summaries.size()) + " interrupted batch renames";
  }
  // A single summary is already the label, so it is not repeated here. With several the label only
  // counts them, and all are listed, the first included.
  if (recovery.summaries.size() > 1) record.errors = recovery.summaries;
  record.errors.insert(record.errors.end(), recovery.problems.begin(), recovery.problems.end());
  // Problems alone decide the status; summaries copied into the errors above do not turn it into a
  // warning.
  record.status = recovery.problems.empty() ? operations::OperationStatus::complete
                                           : operations::OperationStatus::completed_with_warnings;
  record.processed = recovery.moved_back + recovery.moved_ahead;
  record.started = operations::unix_time_millis();
  record.finished = record.started;
  return record;
}

// The two rows that rename keep a reference to `pool`, which must therefore outlive them; the
// preview row needs none.
std::vector<CommandRow> rename_commands(runtime::ElasticPool& pool) {
  using state::Backend;
  std::vector<CommandRow> rows;
  rows.push_back({"rename_preview", RunKind::task,
                  bind_command([](Backend& backend, PaneSide side, std::string tab_id, std::vector<std::string> names,
                                  std::vector<std::string> new_names) -> Outcome<JsonText> {
                    auto preview = rename_preview(backend, side, tab_id, names, new_names);
                    if (!preview) return tl::unexpected(std::move(preview.error()));
                    base::JsonWriter out;
                    batch::serialize_rename_preview(out, *preview);
                    return JsonText{out.take()};
                  }, state<Backend>(), pane("paneId"), text("tabId"), text_list("fileNames"),
                  text_list("newNames"))});
  rows.push_back({"rename_batch", RunKind::task,
                  bind_command([&pool](Backend& backend, operations::OperationHistory& history, std::string id) {
                    return outcome_answer(rename_batch(backend, pool, history, id));
                  }, state<Backend>(), state<operations::OperationHistory>(), text("id"))});
  rows.push_back({"rename_item", RunKind::task,
                  bind_command([&pool](Backend& backend, operations::OperationHistory& history, PaneSide side,
                                       std::string tab_id, std::string file_name, std::string new_name) {
                    return outcome_answer(rename_item(backend, pool, history, side, tab_id, file_name, new_name));
                  }, state<Backend>(), state<operations::OperationHistory>(), pane("paneId"), text("tabId"),
                  text("fileName"), text("newName"))});
  return rows;
}

}  // namespace commands
