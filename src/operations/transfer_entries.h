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
#include "operations/transfer_services.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "operations_support/staging.h"
#include "runtime/fifo_lock.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/transfer_ends.h"
#include "vfs/vfs.h"

namespace operations {

/// The label of the undo record pushed when a replaced entry could not be put back.
inline constexpr std::string_view kRestoreReplacedLabel = "Restore replaced destination";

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
  /// The source's name (`Vfs::file_name`) where the caller has just taken it, so that one item asks its
  /// location for it once; none: the engine takes it.
  const std::string* source_name = nullptr;
  /// The source and the destination as the caller holds them (`Vfs::hold` of their texts); one not given is
  /// held by the engine at the start of the item. Every check and write goes through the held ends, their
  /// texts not asked of the locations again, except where a backend refuses a name (the holder's own join
  /// then decides once) and in a replace, whose snapshots, trash record and undo record name the items by
  /// the texts the ends give. A text that cannot be held fails the entry as holding it failed, after the read-only
  /// checks and the source's name.
  const vfs::TransferEnd* held_source = nullptr;
  const vfs::TransferEnd* held_destination = nullptr;
};

/// The answers `locations` gives by text for `text`, which it held as `end`, taken from the end's backend with
/// the end's path: a backend names its paths as its holder names their texts wherever both answer, so the
/// holder is asked by `text` only where the backend refuses or has no answer.
base::Result<std::string> held_file_name(vfs::Vfs& locations, const vfs::TransferEnd& end, const std::string& text);
std::optional<std::string> held_breadcrumb_parent(vfs::Vfs& locations, const vfs::TransferEnd& end,
                                                  const std::string& text);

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
/// was copied until then is the entry's undo group.
///
/// Replace (locations with `replace` only) builds the new entry in a temporary folder beside the target
/// (".plovik-transfer-{pid}-{ns}-{n}", the target's trail parent; for a move the locations' recorded copy,
/// bound to the source's record taken before, so that a folder swapped for a link to another while the copy
/// walked it between two locations is refused by identity), proves source and target unchanged,
/// moves the target to the trash keeping its recovery record, renames the new entry into place, and for a
/// move removes the source through its guarded removal. Every failure rolls back so that the target is
/// untouched, back from the trash, or recoverable through a pushed "Restore replaced destination" undo
/// record; the temporary folder is removed on every path, or the message names where it remains.
///
/// The answer, one outcome of the run's items: a move onto itself is unchanged; a skipped move keeps its
/// source; a failure keeps its kind, a cancelled entry told from a failed one by `ErrorKind::cancelled`;
/// a done entry's one output is its target (a keep-both name where one was chosen), its undo group is
/// present only for replace and merge, which build their own (a plain copy or move leaves the capture to
/// its run), a problem that did not stop it (a kept source, a merge's failures, a left temporary folder)
/// is a `warning` note with the first failure's kind, a merge's collisions alone a `merge_preserved` note,
/// and a move that left its source in place keeps it.
ItemOutcome transfer_entries(const TransferServices& services, const EntryRequest& request,
                             vfs::OperationControl& control);

/// The name of a new temporary replacement folder: the process id, the time in nanoseconds since 1970 and a
/// process-wide counter starting at 1.
std::string temporary_folder_name();

}  // namespace operations
