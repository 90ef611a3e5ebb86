#pragma once
/// The rename commands: `rename_preview` checks a batch of new names and keeps the result, `rename_batch`
/// applies a kept preview in two phases with rollback, `rename_item` renames one entry in place.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/records.h"
#include "batch/recovery.h"
#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "operations/registry.h"
#include "operations/undo.h"
#include "runtime/pool.h"
#include "state/backend.h"

namespace commands {

/// Checks one new name per selected entry (`batch::check_rename_rows`) and keeps the rows under a fresh id
/// ("rename-{pid}-{n}"), answering them. Takes no write slot; a failure keeps nothing.
Outcome<batch::RenamePreview> rename_preview(state::Backend& backend, state::PaneSide side,
                                                   const std::string& tab_id, const std::vector<std::string>& names,
                                                   const std::vector<std::string>& new_names);

/// `batch::RenameBatchStep` as a recorded change in `history` (`run_recorded_change`) of the kept preview,
/// taken out first (it is used up whatever follows), each item with its listed identity, journaled in the
/// back end's `rename_journal_folder`; answers the refreshed outcome: the rows' new names when nothing
/// failed, else the errors with their kinds. `pool` runs the listings of the checks and the undo capture.
Outcome<OperationOutcome> rename_batch(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, const std::string& id);

/// `batch::RenameStep` of the named entry of the tab as a recorded change in `history`, and the refreshed
/// outcome naming the new name; a selection that does not resolve is the step's refusal.
Outcome<OperationOutcome> rename_item(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::string& file_name,
                                            const std::string& new_name);

/// The record of the operation history that tells what the start's recovery of interrupted batch renames
/// did (`batch::recover_rename_journals`); none when it found nothing to do. Its label is the one summary,
/// "Recovered {n} interrupted batch renames" for several, or "Interrupted batch renames could not be
/// recovered" for none; its errors are every summary after the first and every
/// problem; its status "complete", or "completed_with_warnings" when something was left alone.
std::optional<operations::OperationRecord> rename_recovery_record(const batch::JournalRecovery& recovery);

/// The rows of `rename_preview`, `rename_batch` and `rename_item`; undo captures list folders on `pool`.
std::vector<CommandRow> rename_commands(runtime::ElasticPool& pool);

/// The batch rename's two-phase apply, in the form undo takes it to rename `Renamed` entries back: each
/// step's item must still be the one its snapshot recorded, and on this computer the plan is journaled in
/// the back end's `rename_journal_folder`.
operations::ApplyRenamePlan batch_rename_plan(const state::Backend& backend);

}  // namespace commands
