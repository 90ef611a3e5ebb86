/*
 * Carries a change from its end to the JSON reply that its command sends. The end of a run is
 * first tested for a rejection; only an accepted end has its tabs refreshed, and the resulting
 * delta is joined with the names and item errors into one outcome, which the writers turn into
 * text by its shape. Another path serves recorded changes: the back end's services are bundled for
 * the runner, and the end is reduced to its item errors, leaving the refresh to the caller. A run
 * refused before it started is put into the history and answered with the same failure.
 */
#include "commands/outcome.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "navigation/refresh.h"
#include "router/router.h"
#include "state/undo_history.h"

namespace commands {

namespace {
// The position is the enumerator's value: `cancelled` is 0 and takes the first name. A new kind
// needs its name at the matching position and a larger array size.
constexpr std::array<std::string_view, 2> kNoteKindNames{"cancelled", "merge_preserved"};  // in value order
}  // namespace

void write_json_value(base::JsonWriter& out, NoteKind kind) { base::write_json_enum(out, kNoteKindNames, kind); }

base::Status read_json_value(base::JsonCursor& cursor, NoteKind& kind) {
  return base::read_json_enum(cursor, "NoteKind", kNoteKindNames, kind);
}

void write_json_value(base::JsonWriter& out, const OperationOutcome& outcome) {
  static constexpr auto shape = json_shape(static_cast<const OperationOutcome*>(nullptr));
  // The lambda takes over the "notes" member so that an empty list writes nothing, not even the
  // key. The shape marks that member as defaulted, so a reply without it can still be read back.
  base::write_json_record_with(out, outcome, shape, "notes", [&outcome](base::JsonWriter& notes_out, std::string_view key) {
    if (!outcome.notes.empty()) base::write_json_member(notes_out, key, outcome.notes);
  });
}

void serialize_operation_outcome(base::JsonWriter& out, const OperationOutcome& outcome) {
  write_json_value(out, outcome);
}

// Writes a member and no braces, so the caller must have an object open, as `save_text` does
// between `begin_object` and `end_object`.
void serialize_outcome_field(base::JsonWriter& out, const OperationOutcome& outcome) {
  base::write_json_member(out, "outcome", outcome);
}

std::string operation_outcome_reply(const OperationOutcome& outcome) {
  base::JsonWriter out;
  serialize_operation_outcome(out, outcome);
  return out.take();
}

Outcome<OperationOutcome> refresh_after_change(const std::vector<std::string>& paths, bool trash_changed,
                                                     bool refresh_local, std::vector<std::string> names,
                                                     std::vector<std::string> errors, state::Backend& backend,
                                                     runtime::ElasticPool& pool) {
  // When the refresh fails, the names and errors given here are dropped with it and the caller
  // gets the failure alone. A caller whose change must still be reported has to build its own
  // outcome from that failure.
  auto delta = navigation::refresh_changed_folders(backend, pool, paths, trash_changed, refresh_local);
  if (!delta) return tl::unexpected(std::move(delta.error()));
  return OperationOutcome{std::move(*delta), std::move(names), std::move(errors), {}};
}

Outcome<OperationOutcome> refresh_after_items(const std::vector<std::string>& paths, bool trash_changed,
                                              bool refresh_local, std::vector<std::string> names,
                                              operations::ItemErrors errors, state::Backend& backend,
                                              runtime::ElasticPool& pool) {
  auto outcome = refresh_after_change(paths, trash_changed, refresh_local, std::move(names),
                                      std::move(errors.messages), backend, pool);
  // Without errors `error_kinds` stays unset rather than becoming an empty list.
  if (outcome && !outcome->errors.empty()) {
    // Keeps one kind per message: three errors with one kind become that kind followed by two
    // empty ones, and surplus kinds are cut off. Readers can then pair both lists by index.
    errors.kinds.resize(outcome->errors.size());
    outcome->error_kinds = std::move(errors.kinds);
  }
  return outcome;
}

Outcome<OperationOutcome> refresh_after_operation(operations::RefreshRequest request, state::Backend& backend,
                                                  runtime::ElasticPool& pool) {
  return refresh_after_items(request.refresh_paths, request.trash_changed, request.refresh_local,
                             std::move(request.names),
                             operations::ItemErrors{std::move(request.errors), std::move(request.error_kinds)},
                             backend, pool);
}

// The order decides which error is answered: an end that holds no value comes first, since the
// other two tests read through it, then the refusal, then the joined failure. An end with only
// some failed items gives nothing here, and its errors travel in the outcome.
std::optional<failure::Failure> rejection_of(const base::Result<operations::OperationEnd>& end) {
  if (!end) return failure::failure_from_error(end.error());
  if (end->refusal) return failure::failure_from_error(*end->refusal);
  if (end->failure) return failure::failure_from_error(*end->failure);
  return std::nullopt;
}

Outcome<OperationOutcome> answer_operation(base::Result<operations::OperationEnd> end, state::Backend& backend,
                                           runtime::ElasticPool& pool) {
  // Tested before `end` is read through, because a refused start holds no value. A rejected run
  // returns here without refreshing any tab.
  if (std::optional<failure::Failure> rejected = rejection_of(end)) return tl::unexpected(std::move(*rejected));
  return refresh_after_operation(std::move(end->refresh), backend, pool);
}

tl::unexpected<failure::Failure> refuse_run(operations::OperationHistory* history, const std::string& op_id,
                                            std::string label, std::string destination, failure::Failure refused) {
  // With no history there is nothing to record, and the refusal is answered all the same. The
  // message is copied into the record, not moved, because `refused` is still returned whole below.
  if (history != nullptr) {
    operations::OperationRecord record;
    record.id = op_id.empty() ? history->next_change_id() : op_id;
    record.label = std::move(label);
    record.destination = std::move(destination);
    // The answer is the refusal whatever the history does: a poisoned history only loses the record.
    (void)operations::record_refusal(history, std::move(record),
                                     base::Error{failure::error_kind_of(refused.kind), refused.message});
  }
  return tl::unexpected(std::move(refused));
}

operations::ChangeServices change_services(state::Backend& backend, runtime::ElasticPool& pool,
                                           operations::OperationHistory& history) {
  // The result holds pointers to `pool`, `history` and the write slot, and its callbacks capture
  // `backend` by reference, so all of these must outlive it and every copy of it.
  operations::ChangeServices services;
  services.locations = backend.router;
  services.pool = &pool;
  services.push_undo = [&backend](std::string undo_label, std::vector<operations::UndoGroup> groups) {
    state::push_undo(backend, std::move(undo_label), std::move(groups));
  };
  services.drop_undo = [&backend](const std::function<bool(const operations::UndoEntry&)>& is_gone) {
    state::drop_undo_entries(backend, is_gone);
  };
  services.history = &history;
  services.write_slot = &backend.write_slot;
  return services;
}

base::Result<operations::OperationEnd> run_recorded_change(state::Backend& backend, runtime::ElasticPool& pool,
                                                           operations::OperationHistory& history, std::string label,
                                                           operations::ChangeStep& step,
                                                           operations::ItemCounting counting, std::stop_token cancel) {
  // `step` stays the caller's object, so what it gathered during the run can be read from it
  // afterwards.
  return operations::run_change(change_services(backend, pool, history), std::move(label), step, counting,
                                std::move(cancel));
}

Outcome<operations::ItemErrors> change_errors(base::Result<operations::OperationEnd> end) {
  auto errors = operations::item_errors_of(std::move(end));
  if (!errors) return failure::reject(std::move(errors.error()));
  return std::move(*errors);
}

}  // namespace commands
