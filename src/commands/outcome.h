#pragma once
/// The reply of a command that changed items: the refresh of the tabs the change touched, with the names of
/// what it produced and its item errors.

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_shape.h"
#include "base/json_write.h"
#include "commands/binding.h"
#include "failure/failure.h"
#include "failure/failure_json.h"
#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "state/deltas.h"

namespace commands {

/// What an outcome tells that is no failure: the run was cancelled as the user asked, or a merge kept the
/// colliding entries as a merge does.
enum class NoteKind { cancelled, merge_preserved };

struct OutcomeNote {
  NoteKind kind;
  std::string message;

  friend bool operator==(const OutcomeNote&, const OutcomeNote&) = default;
};

/// "cancelled" or "merge_preserved".
void write_json_value(base::JsonWriter& out, NoteKind kind);
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, NoteKind& kind);

/// {"kind","message"}.
constexpr auto json_shape(const OutcomeNote*) {
  using base::json_member;
  return base::json_record<OutcomeNote>("OutcomeNote", base::JsonForms::object,
                                        json_member<&OutcomeNote::kind>("kind"),
                                        json_member<&OutcomeNote::message>("message"));
}

struct OperationOutcome {
  state::StateDelta state;
  std::vector<std::string> names;
  /// The items that could not be processed, one message each.
  std::vector<std::string> errors;
  std::vector<OutcomeNote> notes;
  /// Where the command keeps them, the kind of each of `errors` in their order (none for a warning that came
  /// without one); none otherwise.
  std::optional<std::vector<std::optional<base::ErrorKind>>> error_kinds = std::nullopt;

  friend bool operator==(const OperationOutcome&, const OperationOutcome&) = default;
};

/// {"state","names","errors"}, "notes" when there are any, each {"kind": "cancelled" | "merge_preserved",
/// "message"}, and "error_kinds" when the command keeps them, each an error kind's name
/// (`failure::error_kind_name`) or null.
constexpr auto json_shape(const OperationOutcome*) {
  using base::json_member;
  using O = OperationOutcome;
  return base::json_record<O>("OperationOutcome", base::JsonForms::object, json_member<&O::state>("state"),
                              json_member<&O::names>("names"), json_member<&O::errors>("errors"),
                              json_member<&O::notes>("notes", base::JsonMissing::defaulted),
                              json_member<&O::error_kinds>("error_kinds", base::JsonMissing::defaulted));
}
/// Writes an outcome by its shape, "notes" left out when there are none.
void write_json_value(base::JsonWriter& out, const OperationOutcome& outcome);
void serialize_operation_outcome(base::JsonWriter& out, const OperationOutcome& outcome);
/// Writes the member "outcome", for replies that carry more than the outcome.
void serialize_outcome_field(base::JsonWriter& out, const OperationOutcome& outcome);
std::string operation_outcome_reply(const OperationOutcome& outcome);

/// Refreshes the tabs the change touched (`navigation::refresh_changed_folders`, listing on `pool`) and gives
/// the outcome made of the resulting delta and the given names and errors, or the refresh's failure.
Outcome<OperationOutcome> refresh_after_change(const std::vector<std::string>& paths, bool trash_changed,
                                                     bool refresh_local, std::vector<std::string> names,
                                                     std::vector<std::string> errors, state::Backend& backend,
                                                     runtime::ElasticPool& pool);

/// `refresh_after_change` of a change that keeps the kind of each of its item errors: the outcome carries
/// the kinds ("error_kinds", in the order of the errors) when there are errors.
Outcome<OperationOutcome> refresh_after_items(const std::vector<std::string>& paths, bool trash_changed,
                                              bool refresh_local, std::vector<std::string> names,
                                              operations::ItemErrors errors, state::Backend& backend,
                                              runtime::ElasticPool& pool);

/// The refresh-and-reply step every writing operation ends with: `refresh_after_change` of the request,
/// listing on `pool`.
Outcome<OperationOutcome> refresh_after_operation(operations::RefreshRequest request, state::Backend& backend,
                                                  runtime::ElasticPool& pool);

/// What the end of a writing run (`operations::run`) is rejected with, if anything: a
/// refused start's error, the run's refusal, or the joined errors of items that all failed under the kind
/// of the first failure, each with the failure kind its error kind names (`failure::failure_from_error`).
std::optional<failure::Failure> rejection_of(const base::Result<operations::OperationEnd>& end);

/// The answer of a writing run's end: its rejection, otherwise `refresh_after_operation` of its request.
Outcome<OperationOutcome> answer_operation(base::Result<operations::OperationEnd> end, state::Backend& backend,
                                           runtime::ElasticPool& pool);

/// A run its command refused before it started (what it was asked does not hold: a read-only destination, a
/// taken name), recorded as a refusal inside a run is: `refused` goes to `history` under `op_id` (a change's
/// next id when empty), `label` and `destination`, with the error kind its failure kind stands for
/// (`operations::record_refusal`), and comes back to be answered as it is. A history that cannot take the
/// record changes nothing of the answer.
tl::unexpected<failure::Failure> refuse_run(operations::OperationHistory* history, const std::string& op_id,
                                            std::string label, std::string destination, failure::Failure refused);

/// What a change uses of the back end (`operations::ChangeServices`): its locations, the undo history and
/// the write slot, with `history` for its record and `pool` for its captures.
operations::ChangeServices change_services(state::Backend& backend, runtime::ElasticPool& pool,
                                           operations::OperationHistory& history);

/// `operations::run_change` of `step` with the back end's `change_services`: unfollowed, recorded under
/// `label`, counted as `counting` says, given up by `cancel` while it waits for the back end's write slot.
/// The slot is released before it returns.
[[nodiscard]] base::Result<operations::OperationEnd> run_recorded_change(
    state::Backend& backend, runtime::ElasticPool& pool, operations::OperationHistory& history, std::string label,
    operations::ChangeStep& step, operations::ItemCounting counting = operations::ItemCounting::runner,
    std::stop_token cancel = {});

/// The item errors of a recorded change's end with their kinds, or the failure its error names
/// (`failure::failure_from_error`): a start the history refused, the cancel while it waited, or its step's
/// refusal.
Outcome<operations::ItemErrors> change_errors(base::Result<operations::OperationEnd> end);

}  // namespace commands
