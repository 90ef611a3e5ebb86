/*
 * Carries a writing operation from the claim of its start to the `OperationEnd` its caller answers
 * from. `run` opens the history record, lets a `Step` plan its items and passes each one's outcome
 * through `record_item`, which folds it into a single `OperationOutputs`. That structure is the
 * shared state: the loop fills it, and the closing functions turn it into the history record, the
 * undo record and the answer. The closing order matters, because `finish_record` and
 * `finish_change_record` only read the outputs, `push_run_undo` takes the undo groups out, and
 * `finish_operation` moves the lists away.
 */
#include "operations/writing_run.h"

#include <algorithm>
#include <set>

namespace operations {

// The steps don't depend on each other: an output outside `destination`, or one that yields no
// name or no undo group, is still listed and counted.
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
  // Pushed even when there is no kind, so that entry i of `error_kinds` belongs to entry i of
  // `errors`.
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
  // The first kind stays, and a cancel never takes the place: after a cancel message, a later
  // `permission` failure can still become the record's kind.
  if (kind && *kind != base::ErrorKind::cancelled && !outputs.error_kind) outputs.error_kind = kind;
  append_error(outputs, std::move(message), kind);
}

void push_run_note(OperationOutputs& outputs, std::string message, std::optional<base::ErrorKind> kind) {
  append_error(outputs, std::move(message), kind);
}

void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message) {
  // Leaves `error_kind` unset, so a run that produced nothing and has only such errors ends with
  // kind `other` in `finish_operation`.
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

ItemFailed failed_item(operations_support::StagedFailure failure) { return {std::move(failure.error), std::move(failure.left)}; }

// Takes `outcome` by value because its parts are moved into `outputs`; a caller reads what it
// needs from it beforehand. It counts skipped and failed items in `control`, while processed items
// are left to `run_items` or the step.
void record_item(OperationControl& control, OperationOutputs& outputs, const vfs::FileMeta& item,
                 ItemOutcome outcome, const std::shared_ptr<vfs::Vfs>& locations, runtime::ElasticPool& pool,
                 ItemMessages messages, CancelledItems cancelled) {
  const auto push_text = [&](std::string_view message, std::optional<base::ErrorKind> kind) {
    if (messages == ItemMessages::as_given) {
      append_error(outputs, std::string(message), kind);
    } else {
      push_error_text(outputs, item.name, message, kind);
    }
  };
  const auto push_notes = [&](const std::vector<ItemNote>& notes) {
    for (const ItemNote& note : notes) {
      // Kept out of `errors`, since one entry there would turn a change's "complete" into
      // "completed_with_warnings" and could make a run without outputs end as a failure.
      if (note.kind == ItemNote::Kind::merge_preserved) {
        outputs.notes.push_back({RunNote::Kind::merge_preserved, note.message});
        continue;
      }
      // A `staging_left` note keeps its own kind beside its message but never sets the kind of the
      // run: leftovers with kind `permission` after a good item leave `error_kind` empty.
      const bool failure = note.kind == ItemNote::Kind::placing_stopped || note.kind == ItemNote::Kind::warning;
      if (failure && note.error_kind &&
          *note.error_kind != base::ErrorKind::cancelled && !outputs.error_kind) {
        outputs.error_kind = note.error_kind;
      }
      push_text(note.message, note.error_kind);
    }
  };
  if (auto* done = std::get_if<ItemDone>(&outcome)) {
    // Tests whether the step gave a group at all, not whether it holds anything: an empty group
    // still means that no capture is made, and it is then dropped below.
    if (done->undo) {
      // The step's own undo group stands for what it wrote; nothing is captured again.
      for (const std::string& output : done->outputs) {
        outputs.outputs.push_back(output);
        ++outputs.output_count;
      }
      if (!done->undo->empty()) outputs.undo_entries.push_back(std::move(*done->undo));
    } else {
      for (const std::string& output : done->outputs) record_output(outputs, locations, output, pool);
    }
    // Where the step gave its own undo group, `record_output` did not run, so this is the only
    // name the item adds to the answer.
    if (done->shown_name) outputs.names.push_back(std::move(*done->shown_name));
    push_notes(done->notes);
    // The source is listed for a retry although the item is done, so `failed` can hold more
    // sources than the `failed` counter of `control` says.
    if (done->keeps_source) outputs.failed.push_back(item.path);
    // Released only now, so that the outputs were captured for undo while the slot still kept
    // other writers out.
    done->turn.reset();
  } else if (const auto* same = std::get_if<ItemUnchanged>(&outcome)) {
    // Raises the count without adding to `outputs`, so the two can differ. With one unchanged and
    // one failed item the count is 1, and `finish_operation` reports no overall failure; with
    // unchanged items alone, no undo record is pushed.
    ++outputs.output_count;
    push_notes(same->notes);
  } else if (const auto* skipped = std::get_if<ItemSkipped>(&outcome)) {
    control.skipped.fetch_add(1);
    if (skipped->keeps_source) outputs.failed.push_back(item.path);
  } else if (const auto* failed = std::get_if<ItemFailed>(&outcome);
             failed != nullptr && cancelled == CancelledItems::retry) {
    // Whatever the cancel, the item is to be done again; only the cancel itself goes untold, since the
    // run tells it once.
    control.failed.fetch_add(1);
    if (failed->error.kind != base::ErrorKind::cancelled) {
      if (!outputs.error_kind) outputs.error_kind = failed->error.kind;
      push_text(failed->error.message, failed->error.kind);
    }
    outputs.failed.push_back(item.path);
    if (failed->left) push_text(failed->left->message(), failed->left->error.kind);
  } else if (failed != nullptr) {
    // A cancel reports only what stayed behind; a failure reports itself and that.
    if (!control.is_cancelled() && failed->error.kind != base::ErrorKind::cancelled) {
      // Reached only when neither the operation nor the item tells of a cancel. A `permission`
      // failure that arrives after the operation was cancelled is therefore neither counted, told
      // nor kept for a retry.
      control.failed.fetch_add(1);
      if (!outputs.error_kind) outputs.error_kind = failed->error.kind;
      push_text(failed->error.message, failed->error.kind);
      outputs.failed.push_back(item.path);
    }
    if (failed->left) push_text(failed->left->message(), failed->left->error.kind);
  } else if (auto* refused = std::get_if<RunRefused>(&outcome)) {
    for (std::string& source : refused->failed) outputs.failed.push_back(std::move(source));
    outputs.refusal = std::move(refused->error);
    outputs.refusal_asks = refused->asks;
  }
}

void record_operation_undo(OperationOutputs& outputs, const vfs::Vfs& locations, const PushUndo& push,
                           std::string_view verb, std::string_view plural_noun,
                           const std::function<std::optional<std::string>(const std::string& output)>& source_name) {
  std::string name;
  // A count of 1 may come from an unchanged item, which leaves `outputs` empty, so both are
  // checked before `front()`. In every other case `name` stays empty and the label has to rely on
  // the count.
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
  // Looks at the outputs, not at the groups: when outputs exist but none was captured, `push` is
  // handed an empty list.
  if (outputs.outputs.empty() || !push) return;
  push(std::move(label), std::exchange(outputs.undo_entries, {}));
}

std::string joined_errors(const std::vector<std::string>& errors) {
  std::string text;
  // The line feed goes between messages only: "a: x" and "b: y" give two lines with no trailing
  // break, and an empty list gives an empty text.
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(errors[i]);
  }
  return text;
}

std::string item_count_text(std::uint64_t count) {
  return count == 1 ? "1 item" : std::to_string(count) + " items";
}

OperationEnd finish_operation(OperationOutputs& outputs) {
  OperationEnd end;
  // Moved before any branch, so a refused, a failed and a finished run all hand back the sources
  // to retry.
  end.failed = std::move(outputs.failed);
  if (outputs.refusal) {
    end.refusal = std::move(outputs.refusal);
    return end;
  }
  // One produced or unchanged item is enough to avoid the failure: with three items of which two
  // failed, the end has no `failure` and the two messages travel in `refresh.errors`. The joined
  // text is built here, before `errors` is moved out below.
  if (outputs.output_count == 0 && !outputs.errors.empty()) {
    end.failure = base::Error{outputs.error_kind.value_or(base::ErrorKind::other), joined_errors(outputs.errors)};
  } else {
    end.refresh.refresh_paths = std::move(outputs.refresh_paths);
    end.refresh.trash_changed = outputs.trash_changed;
    end.refresh.refresh_local = outputs.refresh_local;
  }
  end.refresh.names = std::move(outputs.names);
  end.refresh.errors = std::move(outputs.errors);
  end.refresh.error_kinds = std::move(outputs.error_kinds);
  end.refresh.notes = std::move(outputs.notes);
  return end;
}

OperationRecord opening_record(const RunSpec& spec, const vfs::Vfs& locations, std::vector<vfs::FileMeta> at_start) {
  OperationRecord record;
  record.id = spec.op_id;
  record.label = spec.label;
  record.destination = spec.outputs.destination;
  if (spec.source_locations) {
    record.source_locations = *spec.source_locations;
  } else {
    // The set drops duplicates and sorts, so the folders are recorded in string order, not in the
    // order of the selection; a source without a parent adds nothing.
    std::set<std::string> parents;
    for (const vfs::FileMeta& source : spec.sources) {
      if (auto parent = locations.breadcrumb_parent(source.path)) parents.insert(std::move(*parent));
    }
    record.source_locations.assign(parents.begin(), parents.end());
  }
  record.sources_at_start = std::move(at_start);
  record.policy = spec.policy;
  record.is_move = spec.is_move;
  record.retry = spec.retry;
  return record;
}

void finish_record(RecordedRun& record, const OperationOutputs& outputs, bool cancelled) {
  if (const std::optional<base::Error>& refused = outputs.refusal) {
    if (cancelled || refused->kind == base::ErrorKind::cancelled) {
      record.finish(OperationStatus::cancelled, outputs.failed, {refused->message}, base::ErrorKind::cancelled,
                    std::nullopt, {base::ErrorKind::cancelled});
    } else {
      record.finish(OperationStatus::failed, outputs.failed, {refused->message}, refused->kind, std::nullopt,
                    {refused->kind});
    }
    return;
  }
  std::vector<std::string> messages = outputs.errors;
  std::vector<std::optional<base::ErrorKind>> kinds = outputs.error_kinds;
  // Pads missing kinds with none, so that the kinds of the notes appended next line up with their
  // messages.
  kinds.resize(messages.size());
  for (const RunNote& note : outputs.notes) {
    messages.push_back(note.message);
    kinds.push_back(note.kind == RunNote::Kind::cancelled ? std::optional(base::ErrorKind::cancelled) : std::nullopt);
  }
  record.finish(outputs.failed, std::move(messages), outputs.error_kind, std::move(kinds));
}

void finish_change_record(RecordedRun& record, const OperationOutputs& outputs, std::uint64_t done) {
  // Checked before the plain refusal, which would finish the record and leave the question in the
  // history as a failed change.
  if (outputs.refusal && outputs.refusal_asks) {
    record.withdraw();
    return;
  }
  if (const std::optional<base::Error>& refused = outputs.refusal) {
    const bool cancelled = refused->kind == base::ErrorKind::cancelled;
    record.finish(cancelled ? OperationStatus::cancelled : OperationStatus::failed, {}, {refused->message},
                  refused->kind, 0, {refused->kind});
    return;
  }
  OperationStatus status = OperationStatus::complete;
  // `done` is what the run counted as processed: one error with 0 done is "failed", the same error
  // with 2 done is "completed_with_warnings".
  if (!outputs.errors.empty()) status = done == 0 ? OperationStatus::failed : OperationStatus::completed_with_warnings;
  std::vector<std::optional<base::ErrorKind>> kinds = outputs.error_kinds;
  kinds.resize(outputs.errors.size());
  std::optional<base::ErrorKind> kind;
  // Searches the list instead of using `outputs.error_kind`, so the kind of a leftover or of a
  // cancel message can also become the record's kind here.
  auto first = std::find_if(kinds.begin(), kinds.end(), [](const auto& each) { return each.has_value(); });
  if (first != kinds.end()) kind = *first;
  record.finish(status, {}, outputs.errors, kind, done, std::move(kinds));
}

void push_run_undo(const RunSpec& spec, OperationOutputs& outputs) {
  const PushUndo& push = spec.services.push_undo;
  if (const auto* counted = std::get_if<CountedUndo>(&spec.undo)) {
    record_operation_undo(outputs, *spec.services.locations, push, counted->verb, counted->plural_noun,
                          counted->source_name);
  } else if (const auto* by_names = std::get_if<ItemCountUndo>(&spec.undo)) {
    push_operation_undo(by_names->verb + " " + item_count_text(outputs.names.size()), outputs, push);
  } else {
    // Relies on the label text being the only alternative left; a further type in `UndoLabel`
    // needs its own branch above, or `std::get` throws.
    push_operation_undo(std::get<std::string>(spec.undo), outputs, push);
  }
}

base::Result<std::vector<vfs::FileMeta>> Step::plan(RunningOperation&, OperationOutputs&,
                                                    const std::vector<vfs::FileMeta>& sources) {
  return sources;
}

std::optional<RetryPlan> Step::retry_plan(const OperationOutputs&) const { return std::nullopt; }

std::vector<UndoGroup> Step::undo_groups(OperationOutputs& outputs) { return std::exchange(outputs.undo_entries, {}); }

std::optional<RecordDescription> Step::description() const { return std::nullopt; }

ItemOutcome ReduceStep::run_item(RunningOperation& running, std::size_t, const vfs::FileMeta& item) {
  // `done_` still excludes this item here: for sizes 100 and 50 the second call gets 100, and the
  // progress then stands at 150. The size is added whatever the outcome, so failed and skipped
  // items move the progress on too.
  SizedOutcome result = transform_(running, item, done_);
  if (const auto* made = std::get_if<ItemDone>(&result.outcome)) {
    for (const std::string& output : made->outputs) source_of_output_[output] = item.name;
  }
  done_ += item.size;
  running.control().done = done_;
  if (std::holds_alternative<ItemDone>(result.outcome) || std::holds_alternative<ItemUnchanged>(result.outcome)) {
    rows_.push_back({item.name, result.before, result.after});
  }
  // A member is not moved implicitly on return, hence the explicit move; the checks and the row
  // above have to read `result` first.
  return std::move(result.outcome);
}

std::optional<std::string> ReduceStep::source_of(const std::string& output) const {
  const auto found = source_of_output_.find(output);
  if (found == source_of_output_.end()) return std::nullopt;
  return found->second;
}

namespace {

/// The loop over the planned items: stops at a cancel (telling the `RunSpec`'s `cancel_note` once) or at a run
/// refused as a whole.
void run_items(const RunSpec& spec, Step& step, RunningOperation& running, OperationOutputs& outputs,
               const std::vector<vfs::FileMeta>& items) {
  OperationControl& control = running.control();
  const bool retry = spec.cancelled == CancelledItems::retry;
  // `next` is the first item not yet recorded. It is `index` when the cancel is seen before an
  // item starts, and `index + 1` when the item itself answered with the cancel, because
  // `record_item` has then already put it among the failed.
  const auto stop_cancelled = [&](std::size_t next) {
    if (retry) {
      for (; next < items.size(); ++next) outputs.failed.push_back(items[next].path);
    } else if (spec.cancel_note) {
      push_run_message(outputs, *spec.cancel_note, base::ErrorKind::cancelled);
    }
  };
  // The cancel is checked only before an item, so one that arrives while the last item completes
  // normally stops nothing and `cancel_note` isn't told here.
  for (std::size_t index = 0; index < items.size(); ++index) {
    const vfs::FileMeta& item = items[index];
    if (control.is_cancelled()) {
      stop_cancelled(index);
      return;
    }
    if (spec.naming == ItemNaming::runner) control.set_current(item.name);
    ItemOutcome outcome = step.run_item(running, index, item);
    // These answers are taken before `outcome` is moved into `record_item`; `failed` points into
    // it and must not be used afterwards.
    const auto* failed = std::get_if<ItemFailed>(&outcome);
    const bool cancelled = failed != nullptr && failed->error.kind == base::ErrorKind::cancelled;
    const bool completed = std::holds_alternative<ItemDone>(outcome) || std::holds_alternative<ItemUnchanged>(outcome);
    const bool refused = std::holds_alternative<RunRefused>(outcome);
    record_item(control, outputs, item, std::move(outcome), spec.services.locations, *spec.services.pool,
                spec.messages, spec.cancelled);
    if (completed && spec.counting == ItemCounting::runner) control.processed.fetch_add(1);
    if (refused) return;
    if (cancelled) {
      stop_cancelled(index + 1);
      return;
    }
  }
}

void describe_record(OperationHistory* history, const std::string& id, const RecordDescription& shown) {
  if (history == nullptr) return;
  history->update(id, [&shown](OperationRecord& kept) {
    kept.label = shown.label;
    kept.destination = shown.destination;
    kept.source_locations = shown.source_locations;
  });
}

/// The start of a run: registered with progress when the interface follows it, else a block of its own
/// that `cancel` reaches.
base::Result<RunningOperation> start_run(const RunSpec& spec) {
  const TransferServices& services = spec.services;
  // An unfollowed start uses neither `prepare` nor `emit`, so a spec that sets them for such a
  // change gets no effect from them.
  if (spec.following == Following::none) return start_unfollowed(*services.write_slot, services.owner);
  return start_operation(*services.operations, spec.op_id, services.emit, *services.write_slot, services.owner,
                         spec.label, spec.prepare);
}

}  // namespace

base::Result<OperationEnd> run(RunSpec spec, Step& step) {
  const TransferServices& services = spec.services;
  const bool followed = spec.following == Following::by_id;
  auto started = start_run(spec);
  if (!started) return base::fail(std::move(started.error()));
  RunningOperation& running = *started;
  std::optional<std::stop_callback<std::function<void()>>> given_up;
  if (!followed) {
    // If the stop was requested earlier, the callback runs right here in the constructor, so the
    // change is already cancelled before it waits. The callback shares ownership of the control
    // block.
    given_up.emplace(spec.cancel, std::function<void()>([control = running.control_share()] { control->cancel(); }));
    // Set before the record is opened, since the later updates of the history find the record by
    // this id.
    if (services.history) spec.op_id = services.history->next_change_id();
  }
  // Feeds only the record's sources at the start; the plan below still receives `spec.sources`.
  std::vector<vfs::FileMeta> at_start = spec.read_sources ? spec.read_sources(running.control()) : spec.sources;
  auto record = RecordedRun::open(services.history, opening_record(spec, *services.locations, std::move(at_start)),
                                  running.control_share(), services.clock);
  if (!record) return base::fail(std::move(record.error()));
  // Moved out only after `opening_record` has read the destination from `spec.outputs`.
  OperationOutputs outputs = std::move(spec.outputs);
  const bool per_item = spec.turn == TurnTaking::per_item;
  std::optional<WriteSlot> slot = per_item ? std::nullopt : running.take_turn();
  // Destroying the callback waits for one running on another thread, so no stop can cancel the
  // change after this. The slot may have been granted just as the cancel came; it is then given
  // back and the change counts as not worked.
  if (given_up) {
    // `cancel` gives up only the wait: a change that holds the slot runs to its end.
    given_up.reset();
    if (running.control().is_cancelled()) slot.reset();
  }
  const bool worked = per_item || slot.has_value();
  if (worked || followed) record->running();
  // A change given up while it waited did nothing: it is refused with the cancel, as its record says.
  if (!worked && !followed) outputs.refusal = base::cancelled().value();
  std::optional<RecordDescription> described;
  if (worked) {
    auto items = step.plan(running, outputs, spec.sources);
    if (!items) {
      outputs.refusal = std::move(items.error());
    } else {
      // Shown while the items run, as the plan read it.
      described = step.description();
      if (described) describe_record(services.history, spec.op_id, *described);
      run_items(spec, step, running, outputs, *items);
    }
  } else if (spec.cancelled == CancelledItems::retry) {
    // No item was ever recorded, so every source is listed here for the retry.
    for (const vfs::FileMeta& source : spec.sources) outputs.failed.push_back(source.path);
  }
  if (std::optional<RetryPlan> retry = services.history ? step.retry_plan(outputs) : std::nullopt) {
    // Kept before the record is finished: a retry takes up only finished records.
    services.history->update(spec.op_id, [&retry](OperationRecord& kept) {
      kept.sources_at_start = std::move(retry->sources_at_start);
      kept.retry = std::move(retry->step);
    });
  }
  const bool cancelled = running.control().is_cancelled();
  // Told even if every item was done before the cancel was noticed, unlike in the `stop` mode; a
  // refusal speaks for the run alone.
  if (cancelled && spec.cancelled == CancelledItems::retry && spec.cancel_note && !outputs.refusal) {
    outputs.notes.push_back({RunNote::Kind::cancelled, *spec.cancel_note});
  }
  // A step may describe its record only once an item has read what it acts on, or anew after its items.
  if (std::optional<RecordDescription> shown = step.description(); shown && shown != described) {
    describe_record(services.history, spec.op_id, *shown);
  }
  if (followed) {
    finish_record(*record, outputs, cancelled);
  } else {
    finish_change_record(*record, outputs, running.control().processed.load());
  }
  // The record is finished by now, so the history already shows the final status when the progress
  // ends.
  running.finish_progress();
  {
    // With `TurnTaking::once` the slot is still held from before the plan; a run by item takes it
    // again here, and only if it has outputs to push.
    std::optional<WriteSlot> held = per_item && !outputs.outputs.empty() ? running.hold_turn() : std::nullopt;
    outputs.undo_entries = step.undo_groups(outputs);
    // Has to come before `finish_operation`, which moves `names` away: an `ItemCountUndo` label
    // would otherwise read "Copy 0 items".
    push_run_undo(spec, outputs);
  }
  // Held until the undo record is pushed, so that the next writer waiting for the slot can't push
  // its own record ahead of this one.
  slot.reset();
  OperationEnd end = finish_operation(outputs);
  end.worked = worked;
  return end;
}

}  // namespace operations
