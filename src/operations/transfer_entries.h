#pragma once
/// The transfer engine: carries one source entry of any location into a destination folder of any location,
/// as a copy or a move, and settles a name taken there by the user's conflict choice: skip, keep both,
/// replace (the replaced entry kept recoverable in the trash) or merge two folders. Nothing is ever
/// overwritten. Every step goes through the location interface (in practice the router); copies and moves
/// between two kinds of location are the router's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "operations/policy.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "operations/undo.h"
#include "operations_support/staging.h"
#include "runtime/fifo_lock.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace operations {

/// The label of the undo record pushed when a replaced entry could not be put back.
inline constexpr std::string_view kRestoreReplacedLabel = "Restore replaced destination";

/// Notes, until the answer is dropped, that a run writes `names` into the folder `destination`, so that a
/// start after a kill finds the hidden files it left there. A failure refuses the run.
using WritingNoter = std::function<base::Result<std::unique_ptr<StagingJournal::Note>>(
    const std::string& destination, const std::vector<std::string>& names)>;

/// What the engine uses: the locations (whole location strings), the pool that captures run their listings
/// on (an elastic pool: a listing may wait on a slow mount), and the undo history's push, for the two
/// replacement failures that leave a recovery pending and for a run's own undo record. A run
/// (`run_transfer`) also takes the frame it registers, records and reports in: the registry, the history
/// (none: nothing recorded), the progress events, the single write slot (kept alive by `owner`) and where it
/// notes the folders it writes in (empty: nowhere).
struct TransferServices {
  std::shared_ptr<vfs::Vfs> locations;
  runtime::ElasticPool* pool = nullptr;
  std::function<void(std::string label, std::vector<UndoGroup> groups)> push_undo = nullptr;
  ActiveOperations* operations = nullptr;
  OperationHistory* history = nullptr;
  EmitEvent emit = nullptr;
  runtime::FifoLock* write_slot = nullptr;
  std::shared_ptr<void> owner = nullptr;
  WritingNoter note_writing = nullptr;
};

/// One source and what to do with it.
struct EntryRequest {
  std::string source;       ///< the entry to transfer
  std::string destination;  ///< the folder to transfer into
  ConflictChoice choice = ConflictChoice::error;
  bool is_move = false;
  bool copy_without_streams = false;  ///< the copy may leave behind streams the destination cannot hold
  /// A copy's record of its source (`Vfs::snapshot_sources`), taken by the run's plan: the copy reads
  /// nothing but the items it holds (`Vfs::copy_recorded`). None: the copy records its source itself.
  const std::vector<vfs::SourceSnapshot>* record = nullptr;
  /// Where a plain copy (to a free name) leaves the location's description of what it wrote
  /// (`OperationControl::written`); none: not asked for.
  vfs::WrittenTree* written = nullptr;
};

struct EntrySkipped {
  friend bool operator==(const EntrySkipped&, const EntrySkipped&) = default;
};
/// A move whose target is the source itself.
struct EntryUnchanged {
  friend bool operator==(const EntryUnchanged&, const EntryUnchanged&) = default;
};
/// The failure keeps its kind: a cancelled entry is told from a failed one by `ErrorKind::cancelled`.
struct EntryFailed {
  base::Error error;
  friend bool operator==(const EntryFailed&, const EntryFailed&) = default;
};
/// What an entry's warning reports: something that failed, or only that a merge kept the colliding entries
/// as a merge does.
enum class WarningKind { failure, merge_preserved };

struct EntryDone {
  std::string target;
  /// Only for replace and merge, which build their own undo entries as one group.
  std::optional<UndoGroup> undo;
  std::optional<std::string> warning;
  bool source_removed = false;
  WarningKind warning_kind = WarningKind::failure;
  /// The kind of the first failure a warning of kind `failure` tells of.
  std::optional<base::ErrorKind> warning_error = std::nullopt;
  friend bool operator==(const EntryDone&, const EntryDone&) = default;
};

using EntryOutcome = std::variant<EntrySkipped, EntryUnchanged, EntryFailed, EntryDone>;

/// Transfers one source (blocking). In order: a destination without `write` fails "this destination is
/// read-only"; a move from a source without `write` fails "this source is read-only; copy it instead"; the
/// target is the destination joined with the source's name; a target equal to the source leaves a move
/// unchanged and gives a copy a free name whatever the choice; a folder into itself fails "Cannot transfer
/// a folder inside itself"; a free target gets a plain copy or move; a taken one follows the choice: error
/// fails "{target} already exists", skip, keep both (the destination's `free_name`), replace or merge.
///
/// Merge (copies only, two real folders) copies the missing children at any depth and never touches an
/// existing one; colliding entries and failures (a child that cannot be listed, joined, examined or
/// copied) end as the warning "Merge preserved {n} colliding entries. {messages joined by "; "}", and what
/// was copied until then is the entry's undo group. A warning of collisions alone is of kind
/// `merge_preserved`; one that carries a failure's message is of kind `failure`.
///
/// Replace (locations with `replace` only) builds the new entry in a temporary folder beside the target
/// (".plovik-transfer-{pid}-{ns}-{n}", the target's trail parent; for a move the locations' recorded copy,
/// bound to the source's record taken before, so that a folder swapped for a link to another while the copy
/// walked it between two locations is refused by identity), proves source and target unchanged,
/// moves the target to the trash keeping its recovery record, renames the new entry into place, and for a
/// move removes the source through its guarded removal. Every failure rolls back so that the target is
/// untouched, back from the trash, or recoverable through a pushed "Restore replaced destination" undo
/// record; the temporary folder is removed on every path, or the message names where it remains.
EntryOutcome transfer_entries(const TransferServices& services, const EntryRequest& request,
                              vfs::OperationControl& control);

/// The name of a new temporary replacement folder: the process id, the time in nanoseconds since 1970 and a
/// process-wide counter starting at 1.
std::string temporary_folder_name();

}  // namespace operations
