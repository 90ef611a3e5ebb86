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

inline constexpr std::string_view kPreviewExpired = "Rename preview expired; preview again";
inline constexpr std::string_view kResolveConflicts = "Resolve all rename conflicts before applying";

/// "Rename 1 item", "Rename 3 items".
std::string batch_rename_label(std::size_t changed);

/// "Rename “{old}” to “{new}”".
std::string rename_label(std::string_view old_name, std::string_view new_name);

/// Checks one new name per selected entry (`batch::check_rename_rows`) and keeps the rows under a fresh id
/// ("rename-{pid}-{n}"), answering them. Takes no write slot; a failure keeps nothing.
Outcome<batch::RenamePreview> rename_preview(state::Backend& backend, state::PaneSide side,
                                                   const std::string& tab_id, const std::vector<std::string>& names,
                                                   const std::vector<std::string>& new_names);

/// A recorded change in `history` (`run_recorded_change`): holds the write slot, takes the kept preview
/// out (it is used up whatever follows), refuses a preview with no rows or any row error, proves every
/// row's item unchanged since it was listed, applies the plan (`batch::apply_rename_plan`, each item with
/// its listed identity, journaled in the back end's `rename_journal_folder`), pushes one "Rename N items"
/// record of the items left away from their sources, and answers the refreshed outcome: the rows' new
/// names when nothing failed, else the errors. `pool` runs the listings of the undo capture.
Outcome<OperationOutcome> rename_batch(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, const std::string& id);

/// A recorded change in `history`: holds the write slot and renames the named entry to `new_name` (used
/// as received) in the folder of its breadcrumb trail, never replacing anything; pushes a move-kind undo
/// record labelled `rename_label` and answers the refreshed outcome naming the new name. Refuses, with nothing changed:
/// the selection's failure, "Cannot rename a root", "this location is read-only", the join's message, the
/// rename's message; a name already taken first reads "An item named “{new}” is already in this folder;
/// choose another name (" with the rename's message and ")".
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
