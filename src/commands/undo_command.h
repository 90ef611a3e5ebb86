#pragma once
/// The undo command: takes back the most recent record of the undo history, entry by entry, each only when
/// its entry is still as the operation left it. What cannot be undone stays in the history for another try.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "failure/failure_json.h"
#include "operations/registry.h"
#include "operations/undo.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "state/deltas.h"

namespace commands {

struct UndoReply {
  state::StateDelta state;          ///< the refresh of every folder the record touched
  std::string label;                ///< the label of the record undone, or partly undone
  std::vector<std::string> errors;  ///< one message per entry that could not be undone
  /// When there are errors, the kind of each in their order (none for one that came without a kind).
  std::optional<std::vector<std::optional<base::ErrorKind>>> error_kinds = std::nullopt;
  /// The one sentence that says which items the record named are no longer where the undo would take them
  /// from (`operations::gone_summary`); they were taken off the record untouched, and are no failure.
  std::optional<std::string> gone = std::nullopt;
  std::uint64_t undone = 0;  ///< the entries taken back
};

constexpr auto json_shape(const UndoReply*) {
  using base::json_member;
  return base::json_record<UndoReply>("UndoReply", base::JsonForms::object, json_member<&UndoReply::state>("state"),
                                      json_member<&UndoReply::label>("label"),
                                      json_member<&UndoReply::errors>("errors"),
                                      json_member<&UndoReply::error_kinds>("error_kinds", base::JsonMissing::defaulted),
                                      json_member<&UndoReply::gone>("gone", base::JsonMissing::defaulted),
                                      json_member<&UndoReply::undone>("undone", base::JsonMissing::defaulted));
}

/// {"state","label","errors"}, and "error_kinds" when there are errors, each an error kind's name
/// (`failure::error_kind_name`) or null; "gone" when entries were taken off as gone; "undone", the number
/// of entries taken back.
std::string undo_reply(const UndoReply& reply);

/// A recorded change in `history` ("Undoing", then "Undoing {label}" once the record is read). Waits for
/// the write slot (without marking anything queued), giving up with a "cancelled" failure (kind
/// cancelled, nothing changed) once `cancel` is raised; takes the last record's entries out of the history
/// under its lock, leaving the record in its place, and works through them without the lock
/// (`operations::undo_groups`: an entry whose item is no longer there is taken off untouched, told by
/// the reply's one "gone" sentence and recorded as no failure): the groups from the last to the first, each from its front entry until one fails (its message goes to the errors,
/// it and the rest of its group stay), a run of groups of one trashed item each (a trash's record) restored
/// through one `Vfs::restore_trashed_many`, each item succeeding or failing as on its own; then, under the
/// lock again, puts back the groups that are left, or drops the record when none is, and shows the new
/// last record's label (none when the history is empty);
/// releases the slot; then refreshes the folders the record touched and the Recycle Bin views. Fails with
/// `operations::kNothingToUndo` for an empty history (nothing changes, and no change is recorded when it is empty from
/// the start) and with the refresh's failure. Captures list on `pool`.
Outcome<UndoReply> undo_last(state::Backend& backend, runtime::ElasticPool& pool,
                             operations::OperationHistory& history, const operations::ApplyRenamePlan& rename_plan,
                             std::stop_token cancel = {});

/// The rename plan that renamed entries go back through, for one back end.
using RenamePlanFor = std::function<operations::ApplyRenamePlan(const state::Backend& backend)>;

/// The row of `undo`, which takes the back end and the active operations: each call is registered there
/// under an id of its own ("undo-{n}") while it runs, so that cancelling it (as quitting does) ends its wait
/// for the write slot. Renamed entries go back through `rename_plan_for` the back end; `pool` must outlive
/// the table.
std::vector<CommandRow> undo_commands(runtime::ElasticPool& pool, RenamePlanFor rename_plan_for);

}  // namespace commands
