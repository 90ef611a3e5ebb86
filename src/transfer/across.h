#pragma once
/// Copies and moves between two different locations, through nothing but the location interface: the
/// router hands every copy or move whose ends lie in different backends to these two functions.
///
/// What callers rely on: nothing at the destination is ever overwritten; a failed or cancelled copy leaves
/// no partial output unless removing it failed too, and then the message says where it remains; a move
/// never removes a source that changed while it was copied and never reports success while the source is
/// still there; the control receives the current item's name and the copied bytes.

#include <vector>

#include "base/result.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/transfer_ends.h"

namespace transfer {

/// Copies the entry at `source` (a file, a link as a link, or a folder with its tree) to the exact, free
/// path `target`. The copy acts only on the items the source's record holds (`Vfs::snapshot_sources`, taken
/// before anything is read; where the source has identities, `SourceSnapshot::identity`): each entry is read
/// with the source's `stat`, and one whose identity the record does not hold (a folder on the way swapped
/// for a link to an outside folder, an item renamed in since) is refused before anything of it is read; each
/// file's reader proves it reads the entry looked at (`copy_file`); and a copy that read fewer items than
/// the record holds (a folder listed while another stood in its place) is removed. A source whose root
/// prefix is "local://" is refused by `check_windows_features` when it carries what no other location keeps.
/// Folder children are named on the target with the target's `join`, so a listed name the target refuses
/// ("..", "a/b") fails the copy and nothing is written outside the target. Files go through `copy_file`
/// (stream steps on `pool`) with the source's mode and time; folder modes and times are set last, after
/// every file, and a failure to set one is ignored. Inside a tree, as many files are copied at once on jobs
/// of `pool` as both ends' paces allow (`Vfs::tree_copy_pace`; one at a time where either end asks for that
/// or neither sets a bound), and a file of the smaller size either end copies alone has none beside it; the
/// first that fails fails the copy once those in flight have ended, and no file starts after it.
/// Where the target location writes a tree by its own means (`Vfs::open_tree_writer`: this computer, which
/// opens the target's folder once and reaches everything the copy writes from that descriptor without
/// following a link, so that a folder of the copy traded for a link or another folder meanwhile fails the
/// copy with "cannot write {item}: it was replaced by another item since it was listed" and nothing is
/// written through it), the copy writes through that writer; elsewhere through the location's calls by path.
/// A folder tree appears under its final name only whole where the target can give it that name in one step
/// (a location with a tree writer, and locations that `renames_folders_whole`): it is built under a hidden
/// name beside the target (`kTemporaryPrefix`, `os::temporary_name`) and renamed into place without
/// replacing once complete; elsewhere it is written in place, item by item. While a tree is built on a
/// server, the hidden folder's time is refreshed at least once a minute, so that it never looks left behind
/// (`remove_leftovers`).
/// Failures: "{target} already exists" (kind `already_exists`, nothing created); the source's record error;
/// "cannot read {source}: it was replaced by another item since it was listed" for an item the record does
/// not hold; `operations_support::change_message(source)` (kind other) when recorded items were never read; the
/// failing step's own error, "cancelled" for a cancel; "{error}; partial output may remain at {target}:
/// {removal error}" when the clean-up of the target fails. Targets and sources are named as root prefix
/// followed by path.
[[nodiscard]] base::Status copy_across(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                                       const vfs::TransferEnd& target, vfs::OperationControl& control);

/// `copy_across` bound to `record`, the source's `Vfs::snapshot_sources` taken by the caller when the items
/// were chosen: the copy reads nothing but the items it holds, and all of them, or fails and leaves nothing.
[[nodiscard]] base::Status copy_across_recorded(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                                                const vfs::TransferEnd& target, vfs::OperationControl& control,
                                                const std::vector<vfs::SourceSnapshot>& record);

/// Moves by copying, then removing the source through the source's guarded removal
/// (`Vfs::snapshot_sources` before the copy, `Vfs::remove_moved_sources` after it) once the source is proven
/// unchanged against its capture from before the copy. The copy is `copy_across_recorded` bound to that same
/// record: a folder swapped for a link while the copy walked it is noticed before anything is removed.
/// Failures: the source's `stat`, capture or snapshot error; the copy's error (its output already removed,
/// the source kept), `operations_support::change_message(source)` among them when the copy read other items than
/// those recorded; "Copied to {target}, but original kept: {reason}" (kind other) when the move was
/// cancelled after the copy ("cancelled") or the source changed; "copied to {target}, but the original could
/// not be removed: {error}" (kind other). In the last two cases both entries stay complete.
[[nodiscard]] base::Status move_across(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                                       const vfs::TransferEnd& target, vfs::OperationControl& control);

/// The hooks as the router takes them, their stream steps on `pool` (which must outlive the router).
vfs::AcrossTransfer copy_across_hook(runtime::ElasticPool& pool);
vfs::AcrossTransfer move_across_hook(runtime::ElasticPool& pool);
vfs::RecordedAcrossCopy copy_across_recorded_hook(runtime::ElasticPool& pool);

}  // namespace transfer
