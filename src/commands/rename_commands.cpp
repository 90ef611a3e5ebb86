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

/// Applies a kept preview, a change of one thing that counts what moved: refused unless every row is
/// free of conflicts and every item is still as the tab listed it.
class RenameBatchStep final : public ChangeStep {
 public:
  RenameBatchStep(state::Backend& backend, runtime::ElasticPool& pool, const std::string& id)
      : backend_(backend), pool_(pool), id_(id) {}

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override {
    preview_ = backend_.rename_previews.take(id_);
    if (!preview_) return base::fail(refuse(base::Error{base::ErrorKind::not_found, std::string(kPreviewExpired)}));
    bool conflicts = preview_->rows.empty();
    for (const batch::RenameRow& row : preview_->rows) conflicts = conflicts || row.error.has_value();
    if (conflicts) return base::fail(refuse(base::Error{base::ErrorKind::already_exists, std::string(kResolveConflicts)}));
    std::string only_name;
    for (const batch::RenameRow& row : preview_->rows) {
      if (row.target != row.file.path) {
        ++changed_;
        only_name = row.file.name;
      }
      touched.push_back(row.file.path);
      touched.push_back(row.target);
    }
    std::optional<std::string> folder = backend_.router->breadcrumb_parent(preview_->rows.front().file.path);
    describe(operations::count_label("Renaming", changed_, only_name, "items"), folder.value_or(""),
             folder ? std::vector{*folder} : std::vector<std::string>{});
    return ChangeStep::plan(running, outputs, sources);
  }

  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t,
                                   const vfs::FileMeta&) override {
    // The rows hold the items as the tab listed them: anything changed since then blocks the whole batch.
    std::vector<batch::RenamePair> plan;
    for (const batch::RenameRow& row : preview_->rows) {
      const operations::EntrySnapshot listed{row.file, std::nullopt};
      if (auto same = operations::verify_unchanged(listed, backend_.router, row.file.path, pool_); !same) {
        return refused(failure::failure_from_error(std::move(same.error())));
      }
      plan.push_back(batch::RenamePair{row.file.path, row.target, row.file.version_tag});
    }
    batch::AppliedRenames applied = batch::apply_rename_plan(plan, *backend_.router, backend_.rename_journal_folder);
    std::uint64_t moved = 0;
    for (const auto& [source, current] : applied.placements) moved += current != source ? 1 : 0;
    std::vector<operations::RenameUndoEntry> steps = capture_renamed(backend_, pool_, applied);
    if (!steps.empty()) {
      operations::UndoGroup group;
      group.push_back(operations::UndoEntry{operations::UndoEntry::Renamed{std::move(steps)}});
      std::vector<operations::UndoGroup> groups;
      groups.push_back(std::move(group));
      state::push_undo(backend_, batch_rename_label(changed_), std::move(groups));
    }
    running.control().processed.store(applied.errors.empty() ? changed_ : moved);
    if (applied.errors.empty()) {
      for (const batch::RenameRow& row : preview_->rows) names.push_back(row.new_name);
    }
    return done_with_errors(std::move(applied.errors));
  }

  std::vector<std::string> touched;  ///< each row's item and target
  std::vector<std::string> names;    ///< the new names, when every row was renamed

 private:
  state::Backend& backend_;
  runtime::ElasticPool& pool_;
  const std::string& id_;
  std::optional<batch::RenamePreview> preview_;
  std::size_t changed_ = 0;
};

/// Renames one listed entry in place, a change of one thing: only the item the tab listed is renamed.
class RenameStep final : public ChangeStep {
 public:
  RenameStep(state::Backend& backend, runtime::ElasticPool& pool, state::PaneSide side, const std::string& tab_id,
             const std::string& file_name, const std::string& new_name, const std::string& label)
      : backend_(backend), pool_(pool), side_(side), tab_id_(tab_id), file_name_(file_name), new_name_(new_name),
        label_(label) {}

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation&, operations::OperationOutputs&,
                                                const std::vector<vfs::FileMeta>&) override {
    auto selection = resolve_selection(backend_, side_, tab_id_, {file_name_});
    if (!selection) return base::fail(refuse(std::move(selection.error())));
    entry_ = selection->entries.front();
    auto parent = backend_.router->breadcrumb_parent(entry_.path);
    if (!parent) return base::fail(refuse(base::Error{base::ErrorKind::invalid_input, std::string(batch::kCannotRenameRoot)}));
    describe(label_, *parent, {*parent});
    if (!backend_.router->capabilities(*parent).write) {
      return base::fail(refuse(operations::location_read_only()));
    }
    auto target = backend_.router->join(*parent, new_name_);
    if (!target) return base::fail(refuse(failure::failure_from_error(std::move(target.error()))));
    target_ = std::move(*target);
    return std::vector<vfs::FileMeta>{entry_};
  }

  operations::ItemOutcome run_item(operations::RunningOperation&, std::size_t, const vfs::FileMeta&) override {
    if (auto renamed = backend_.router->rename_listed(entry_, target_); !renamed) {
      base::Error error = std::move(renamed.error());
      // The location's own words follow what a person reads first: the name is taken, and what to do.
      if (error.kind == base::ErrorKind::already_exists) {
        error.message = "An item named \u201C" + new_name_ + "\u201D is already in this folder; choose another name (" +
                        error.message + ")";
      }
      return refused(std::move(error));
    }
    state::push_undo(backend_, rename_label(entry_.name, new_name_),
                     operations::capture_transferred(backend_.router, {{entry_.path, target_}}, pool_));
    return operations::ItemDone{};
  }

  const vfs::FileMeta& entry() const { return entry_; }
  const std::string& target() const { return target_; }

 private:
  state::Backend& backend_;
  runtime::ElasticPool& pool_;
  state::PaneSide side_;
  const std::string& tab_id_;
  const std::string& file_name_;
  const std::string& new_name_;
  const std::string& label_;
  vfs::FileMeta entry_;
  std::string target_;
};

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
  RenameBatchStep step(backend, pool, id);
  auto errors = change_errors(
      run_recorded_change(backend, pool, history, "Renaming items", step, operations::ItemCounting::step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_items(step.touched, /*trash_changed=*/false, /*refresh_local=*/false, std::move(step.names),
                             std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> rename_item(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::string& file_name,
                                      const std::string& new_name) {
  const std::string label = "Renaming \u201C" + file_name + "\u201D";
  RenameStep step(backend, pool, side, tab_id, file_name, new_name, label);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_change({step.entry().path, step.target()}, /*trash_changed=*/false, /*refresh_local=*/false,
                              {new_name}, {}, backend, pool);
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
