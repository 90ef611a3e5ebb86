#include "operations/writing_run.h"

#include <set>

namespace operations {

void record_output(OperationOutputs& outputs, const std::shared_ptr<vfs::Vfs>& location, const std::string& output,
                   runtime::ElasticPool& pool) {
  if (std::optional<std::string> parent = location->breadcrumb_parent(output);
      parent && *parent == outputs.destination) {
    if (auto name = location->file_name(output)) outputs.names.push_back(std::move(*name));
  }
  std::vector<UndoGroup> groups = capture_created(location, std::vector<std::string>{output}, pool);
  for (UndoGroup& group : groups) outputs.undo_entries.push_back(std::move(group));
  outputs.outputs.push_back(output);
  ++outputs.output_count;
}

namespace {

/// One message and its kind, kept side by side in their order.
void append_error(OperationOutputs& outputs, std::string message, std::optional<base::ErrorKind> kind) {
  outputs.errors.push_back(std::move(message));
  outputs.error_kinds.push_back(kind);
}

void push_error_text(OperationOutputs& outputs, std::string_view name, std::string_view message,
                     std::optional<base::ErrorKind> kind) {
  std::string text(name);
  text.append(": ").append(message);
  append_error(outputs, std::move(text), kind);
}

}  // namespace

void push_run_message(OperationOutputs& outputs, std::string message, std::optional<base::ErrorKind> kind) {
  if (kind && *kind != base::ErrorKind::cancelled && !outputs.error_kind) outputs.error_kind = kind;
  append_error(outputs, std::move(message), kind);
}

void push_run_note(OperationOutputs& outputs, std::string message, std::optional<base::ErrorKind> kind) {
  append_error(outputs, std::move(message), kind);
}

void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message) {
  push_error_text(outputs, name, message, std::nullopt);
}

void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message,
                          const std::string& source) {
  push_operation_error(outputs, name, message);
  outputs.failed.push_back(source);
}

void push_item_error(OperationOutputs& outputs, std::string_view name, const base::Error& error,
                     const std::string& source) {
  if (!outputs.error_kind) outputs.error_kind = error.kind;
  push_error_text(outputs, name, error.message, error.kind);
  outputs.failed.push_back(source);
}

ItemFailed failed_item(StagedFailure failure) { return {std::move(failure.error), std::move(failure.left)}; }

void record_item(OperationControl& control, OperationOutputs& outputs, const vfs::FileMeta& item,
                 ItemOutcome outcome, const std::shared_ptr<vfs::Vfs>& locations, runtime::ElasticPool& pool) {
  const auto push_notes = [&](const std::vector<ItemNote>& notes) {
    for (const ItemNote& note : notes) {
      if (note.kind == ItemNote::Kind::placing_stopped && note.error_kind &&
          *note.error_kind != base::ErrorKind::cancelled && !outputs.error_kind) {
        outputs.error_kind = note.error_kind;
      }
      push_error_text(outputs, item.name, note.message, note.error_kind);
    }
  };
  if (auto* done = std::get_if<ItemDone>(&outcome)) {
    for (const std::string& output : done->outputs) record_output(outputs, locations, output, pool);
    push_notes(done->notes);
    done->turn.reset();
  } else if (const auto* same = std::get_if<ItemUnchanged>(&outcome)) {
    ++outputs.output_count;
    push_notes(same->notes);
  } else if (const auto* failed = std::get_if<ItemFailed>(&outcome)) {
    // A cancel reports only what stayed behind; a failure reports itself and that.
    if (!control.is_cancelled()) {
      control.failed.fetch_add(1);
      push_item_error(outputs, item.name, failed->error, item.path);
    }
    if (failed->left) push_error_text(outputs, item.name, failed->left->message(), failed->left->error.kind);
  }
}

void record_operation_undo(OperationOutputs& outputs, const vfs::Vfs& locations, const PushUndo& push,
                           std::string_view verb, std::string_view plural_noun,
                           const std::function<std::optional<std::string>(const std::string& output)>& source_name) {
  std::string name;
  if (outputs.output_count == 1 && !outputs.outputs.empty()) {
    if (auto source = source_name ? source_name(outputs.outputs.front()) : std::nullopt) {
      name = std::move(*source);
    } else if (auto found = locations.file_name(outputs.outputs.front())) {
      name = std::move(*found);
    }
  }
  push_operation_undo(count_label(verb, outputs.output_count, name, plural_noun), outputs, push);
}

void push_operation_undo(std::string label, OperationOutputs& outputs, const PushUndo& push) {
  if (outputs.outputs.empty() || !push) return;
  push(std::move(label), std::exchange(outputs.undo_entries, {}));
}

std::string joined_errors(const std::vector<std::string>& errors) {
  std::string text;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(errors[i]);
  }
  return text;
}

OperationEnd finish_operation(OperationOutputs& outputs) {
  OperationEnd end;
  if (outputs.refusal) {
    end.refusal = std::move(outputs.refusal);
    return end;
  }
  if (outputs.output_count == 0 && !outputs.errors.empty()) {
    end.failure = base::Error{outputs.error_kind.value_or(base::ErrorKind::other), joined_errors(outputs.errors)};
    return end;
  }
  end.refresh = RefreshRequest{std::move(outputs.refresh_paths), outputs.trash_changed, outputs.refresh_local,
                               std::move(outputs.names), std::move(outputs.errors),
                               std::move(outputs.error_kinds)};
  return end;
}

OperationRecord opening_record(const WritingOperation& operation, const vfs::Vfs& locations) {
  OperationRecord record;
  record.id = operation.op_id;
  record.label = operation.label;
  record.destination = operation.outputs.destination;
  std::set<std::string> parents;
  for (const vfs::FileMeta& source : operation.sources_at_start) {
    if (auto parent = locations.breadcrumb_parent(source.path)) parents.insert(std::move(*parent));
  }
  record.source_locations.assign(parents.begin(), parents.end());
  record.sources_at_start = operation.sources_at_start;
  record.retry = operation.retry;
  return record;
}

void finish_record(RecordedRun& record, const OperationOutputs& outputs, bool cancelled) {
  if (const std::optional<base::Error>& refused = outputs.refusal) {
    if (cancelled || refused->kind == base::ErrorKind::cancelled) {
      record.finish(OperationStatus::cancelled, outputs.failed, {refused->message}, base::ErrorKind::cancelled);
    } else {
      record.finish(OperationStatus::failed, outputs.failed, {refused->message}, refused->kind);
    }
    return;
  }
  record.finish(outputs.failed, outputs.errors, outputs.error_kind, outputs.error_kinds);
}

void push_run_undo(const WritingOperation& operation, OperationOutputs& outputs) {
  const PushUndo& push = operation.services.push_undo;
  if (const auto* counted = std::get_if<CountedUndo>(&operation.undo)) {
    record_operation_undo(outputs, *operation.services.locations, push, counted->verb, counted->plural_noun,
                          counted->source_name);
  } else {
    push_operation_undo(std::get<std::string>(operation.undo), outputs, push);
  }
}

}  // namespace operations
