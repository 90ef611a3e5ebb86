#pragma once
/// The reply of a command that changed items: the refresh of the tabs the change touched, with the names of
/// what it produced and its item errors.

#include <string>
#include <vector>

#include "base/json_write.h"
#include "commands/binding.h"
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

struct OperationOutcome {
  state::StateDelta state;
  std::vector<std::string> names;
  /// The items that could not be processed, one message each.
  std::vector<std::string> errors;
  std::vector<OutcomeNote> notes;

  friend bool operator==(const OperationOutcome&, const OperationOutcome&) = default;
};

/// {"state","names","errors"}, and "notes" when there are any, each {"kind": "cancelled" | "merge_preserved",
/// "message"}.
void serialize_operation_outcome(base::JsonWriter& out, const OperationOutcome& outcome);
/// Writes the member "outcome", for replies that carry more than the outcome.
void serialize_outcome_field(base::JsonWriter& out, const OperationOutcome& outcome);
std::string operation_outcome_reply(const OperationOutcome& outcome);

/// Refreshes the tabs the change touched (`navigation::refresh_changed_folders`, listing on `pool`) and gives
/// the outcome made of the resulting delta and the given names and errors, or the refresh's failure.
CommandResult<OperationOutcome> refresh_after_change(const std::vector<std::string>& paths, bool trash_changed,
                                                     bool refresh_local, std::vector<std::string> names,
                                                     std::vector<std::string> errors, state::Backend& backend,
                                                     runtime::ElasticPool& pool);

}  // namespace commands
