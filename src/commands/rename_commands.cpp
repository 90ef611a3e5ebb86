#include "commands/rename_commands.h"

#include <utility>

#include "batch/apply.h"
#include "batch/preview.h"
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

/// The undo steps of the items a batch left away from their sources; an item that cannot be captured
/// where it is now is left out.
std::vector<operations::RenameUndoEntry> capture_renamed(state::Backend& backend, runtime::WorkerPool& pool,
                                                         const batch::AppliedRenames& applied) {
  std::vector<operations::RenameUndoEntry> steps;
  for (const auto& [source, current] : applied.placements) {
    if (current == source) continue;
    auto snapshot = operations::capture_entry(backend.router, current, pool);
    if (!snapshot) continue;
    steps.push_back(operations::RenameUndoEntry{current, source, std::move(*snapshot)});
  }
  return steps;
}

/// `rename_batch` once its change holds the write slot.
Outcome<OperationOutcome> rename_batch_in(operations::RecordedChange& change, state::Backend& backend,
                                          runtime::ElasticPool& pool, const std::string& id) {
  std::optional<batch::RenamePreview> preview = backend.rename_previews.take(id);
  if (!preview) return failure::reject(std::string(kPreviewExpired));
  if (preview->rows.empty()) return failure::reject(std::string(kResolveConflicts));
  for (const batch::RenameRow& row : preview->rows) {
    if (row.error) return failure::reject(std::string(kResolveConflicts));
  }
  std::size_t changed = 0;
  std::string only_name;
  std::vector<std::string> touched;
  std::vector<batch::RenamePair> plan;
  for (const batch::RenameRow& row : preview->rows) {
    if (row.target != row.file.path) {
      ++changed;
      only_name = row.file.name;
    }
    touched.push_back(row.file.path);
    touched.push_back(row.target);
    plan.push_back(batch::RenamePair{row.file.path, row.target, row.file.version_tag});
  }
  {
    const std::string label = operations::count_label("Renaming", changed, only_name, "items");
    std::optional<std::string> folder = backend.router->breadcrumb_parent(preview->rows.front().file.path);
    change.describe(label, folder.value_or(""), folder ? std::vector{*folder} : std::vector<std::string>{});
  }
  // The rows hold the items as the tab listed them: anything changed since then blocks the whole batch.
  for (const batch::RenameRow& row : preview->rows) {
    const operations::EntrySnapshot listed{row.file, std::nullopt};
    if (auto same = operations::verify_unchanged(listed, backend.router, row.file.path, pool); !same) {
      return failure::reject(std::move(same.error()));
    }
  }
  batch::AppliedRenames applied = batch::apply_rename_plan(plan, *backend.router, backend.rename_journal_folder);
  std::uint64_t moved = 0;
  for (const auto& [source, current] : applied.placements) moved += current != source ? 1 : 0;
  std::vector<operations::RenameUndoEntry> steps = capture_renamed(backend, pool, applied);
  if (!steps.empty()) {
    operations::UndoGroup group;
    group.push_back(operations::UndoEntry{operations::UndoEntry::Renamed{std::move(steps)}});
    std::vector<operations::UndoGroup> groups;
    groups.push_back(std::move(group));
    state::push_undo(backend, batch_rename_label(changed), std::move(groups));
  }
  operations::ItemErrors errors;
  for (base::Error& error : applied.errors) errors.push(std::move(error));
  change.finish(errors.empty() ? changed : moved, errors);
  change.release();
  std::vector<std::string> names;
  if (errors.empty()) {
    for (const batch::RenameRow& row : preview->rows) names.push_back(row.new_name);
  }
  return refresh_after_items(touched, /*trash_changed=*/false, /*refresh_local=*/false, std::move(names),
                             std::move(errors), backend, pool);
}

}  // namespace

std::string batch_rename_label(std::size_t changed) {
  return "Rename " + std::to_string(changed) + (changed == 1 ? " item" : " items");
}

std::string rename_label(std::string_view old_name, std::string_view new_name) {
  std::string label = "Rename \u201C";
  label.append(old_name).append("\u201D to \u201C").append(new_name).append("\u201D");
  return label;
}

Outcome<batch::RenamePreview> rename_preview(state::Backend& backend, state::PaneSide side,
                                                   const std::string& tab_id, const std::vector<std::string>& names,
                                                   const std::vector<std::string>& new_names) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  auto rows = batch::check_rename_rows(selection->entries, new_names, *backend.router);
  if (!rows) return failure::reject(std::move(rows.error()));
  batch::RenamePreview preview{batch::new_preview_id(), std::move(*rows)};
  backend.rename_previews.keep(preview);
  return preview;
}

Outcome<OperationOutcome> rename_batch(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, const std::string& id) {
  return run_change(backend, history, "Renaming items", [&](operations::RecordedChange& change) {
    return rename_batch_in(change, backend, pool, id);
  });
}

Outcome<OperationOutcome> rename_item(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::string& file_name,
                                      const std::string& new_name) {
  const std::string label = "Renaming \u201C" + file_name + "\u201D";
  return run_change(backend, history, label,
                    [&](operations::RecordedChange& change) -> Outcome<OperationOutcome> {
    auto selection = resolve_selection(backend, side, tab_id, {file_name});
    if (!selection) return tl::unexpected(std::move(selection.error()));
    const vfs::FileMeta& entry = selection->entries.front();
    auto parent = backend.router->breadcrumb_parent(entry.path);
    if (!parent) return failure::reject(std::string(batch::kCannotRenameRoot));
    change.describe(label, *parent, {*parent});
    if (!backend.router->capabilities(*parent).write) {
      return failure::reject(std::string(operations::kLocationReadOnly));
    }
    auto target = backend.router->join(*parent, new_name);
    if (!target) return failure::reject(std::move(target.error()));
    // Only the item the tab listed is renamed: one that took its name since is refused.
    if (auto renamed = backend.router->rename_listed(entry, *target); !renamed) {
      base::Error error = std::move(renamed.error());
      // The location's own words follow what a person reads first: the name is taken, and what to do.
      if (error.kind == base::ErrorKind::already_exists) {
        error.message = "An item named \u201C" + new_name + "\u201D is already in this folder; choose another name (" +
                        error.message + ")";
      }
      change.fail(error);
      return failure::reject(std::move(error));
    }
    state::push_undo(backend, rename_label(entry.name, new_name),
                     operations::capture_transferred(backend.router, {{entry.path, *target}}, pool));
    change.finish(1);
    change.release();
    return refresh_after_change({entry.path, *target}, /*trash_changed=*/false, /*refresh_local=*/false,
                                {new_name}, {}, backend, pool);
  });
}

operations::ApplyRenamePlan batch_rename_plan(const state::Backend& backend) {
  return [journal_folder = backend.rename_journal_folder](vfs::Vfs& location,
                                                          const std::vector<operations::RenameUndoEntry>& steps) {
    std::vector<batch::RenamePair> plan;
    plan.reserve(steps.size());
    for (const operations::RenameUndoEntry& step : steps) {
      plan.push_back({step.current, step.original, step.snapshot.meta.version_tag});
    }
    batch::AppliedRenames applied = batch::apply_rename_plan(plan, location, journal_folder);
    operations::RenamePlanOutcome outcome;
    for (auto& placement : applied.placements) outcome.locations.push_back(std::move(placement.second));
    outcome.errors = std::move(applied.errors);
    return outcome;
  };
}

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
  if (recovery.summaries.size() > 1) record.errors = recovery.summaries;
  record.errors.insert(record.errors.end(), recovery.problems.begin(), recovery.problems.end());
  record.status = recovery.problems.empty() ? operations::OperationStatus::complete
                                           : operations::OperationStatus::completed_with_warnings;
  record.processed = recovery.moved_back + recovery.moved_ahead;
  record.started = operations::unix_time_millis();
  record.finished = record.started;
  return record;
}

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
