#pragma once
/// The two-phase apply of a rename plan: every source first moves aside to a temporary name in its own
/// folder, then every temporary moves to its target, so names can be exchanged or rotated inside the plan
/// and nothing is ever overwritten. A failure moves everything back as far as it can.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vfs/vfs.h"

namespace batch {

inline constexpr std::string_view kTargetOccupied = "Rename target is occupied: ";
inline constexpr std::string_view kRollbackFailed = "Rollback: ";
inline constexpr std::string_view kRecoveryPending = "Recovery pending at ";
inline constexpr std::string_view kNotInOneFolder = " is not in the folder of ";

/// One planned rename; a pair whose target equals its source is left alone.
struct RenamePair {
  std::string source;
  std::string target;
  /// The item's identity as its location listed it (`vfs::FileMeta::version_tag`). On this computer an item
  /// is moved only while its name still leads to this identity; none there refuses the item.
  std::optional<std::string> identity = std::nullopt;

  friend bool operator==(const RenamePair&, const RenamePair&) = default;
};

struct AppliedRenames {
  /// (source, where the item is now) per pair, in plan order: the target after success, the source after a
  /// complete rollback, a temporary or the target where a rollback step failed.
  std::vector<std::pair<std::string, std::string>> placements;
  /// In the order they arose, each with the kind of the step that failed (an occupied target:
  /// `already_exists`; a rollback step's failure keeps that step's kind).
  std::vector<base::Error> errors;

  friend bool operator==(const AppliedRenames&, const AppliedRenames&) = default;
};

/// Applies `plan` through `location` one rename at a time, in plan order; never fails as a whole. First
/// every target is checked: one planned twice or `target_is_taken` stops the apply before anything moves
/// with "Rename target is occupied: {target}". Then each changed source gets a fresh temporary name
/// (`os::temporary_name(".plovik-rename-")`) in the folder of its breadcrumb trail (the folder it is listed
/// in, also for a link); a source without one stops the apply with "Cannot rename a root", a refused join
/// with its message, before anything moves. Phase 1 moves each changed source to its temporary; phase 2
/// moves each temporary to its target. After a failure the rollback first moves every item that reached
/// its target back to its temporary ("Rollback: {message}" when that fails), which frees every source name,
/// then every item that is not at its source back to it ("Recovery pending at {location}: {message}" when
/// that fails).
AppliedRenames apply_rename_plan(const std::vector<RenamePair>& plan, vfs::Vfs& location);

/// As above, with a journal folder (the data folder's, never empty); a plan whose every source and target
/// is a location on this computer runs on the disk itself:
/// - each folder is opened once and every item is resolved from that descriptor, so a folder swapped for
///   another (or for a link) after the apply began changes nothing the apply does;
/// - before each move the item's name must still lead to its pair's identity, else that move fails with
///   the snapshot message ("{location} changed since its metadata was captured; ...") and the rollback
///   follows, so an item that is no longer the one listed is never moved;
/// - a pair whose target lies in another folder than its source stops the apply before anything moves with
///   "{target} is not in the folder of {source}";
/// - the plan is written to `journal_folder` (`JournalFile`) before the first move, its stage after phase 1
///   and when a rollback starts, and the journal is removed when the apply ends with no item under a
///   temporary name (else it stays for the next start). A journal that cannot be written stops the apply
///   before anything moves with its message.
/// Any other plan, and every plan when `journal_folder` is empty, goes through `location` as above.
AppliedRenames apply_rename_plan(const std::vector<RenamePair>& plan, vfs::Vfs& location,
                                 const std::string& journal_folder);

}  // namespace batch
