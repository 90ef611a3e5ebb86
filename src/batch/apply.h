#pragma once
/// The two-phase apply of a rename plan: every source first moves aside to a temporary name in its own
/// folder, then every temporary moves to its target, so names can be exchanged or rotated inside the plan
/// and nothing is ever overwritten. A failure moves everything back as far as it can.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vfs/vfs.h"

namespace batch {

inline constexpr std::string_view kTargetOccupied = "Rename target is occupied: ";
inline constexpr std::string_view kRollbackFailed = "Rollback: ";
inline constexpr std::string_view kRecoveryPending = "Recovery pending at ";

/// One planned rename; a pair whose target equals its source is left alone.
struct RenamePair {
  std::string source;
  std::string target;

  friend bool operator==(const RenamePair&, const RenamePair&) = default;
};

struct AppliedRenames {
  /// (source, where the item is now) per pair, in plan order: the target after success, the source after a
  /// complete rollback, a temporary or the target where a rollback step failed.
  std::vector<std::pair<std::string, std::string>> placements;
  std::vector<std::string> errors;  ///< in the order they arose

  friend bool operator==(const AppliedRenames&, const AppliedRenames&) = default;
};

/// Applies `plan` through `location` one rename at a time, in plan order; never fails as a whole. First
/// every target is checked: one planned twice or `target_is_taken` stops the apply before anything moves
/// with "Rename target is occupied: {target}". Phase 1 moves each changed source to a fresh temporary name
/// in the folder of its breadcrumb trail (the folder it is listed in, also for a link); phase 2 moves each
/// temporary to its target. After a failure the rollback first moves every item that reached its target
/// back to its temporary ("Rollback: {message}" when that fails), which frees every source name, then every
/// item that is not at its source back to it ("Recovery pending at {location}: {message}" when that fails).
AppliedRenames apply_rename_plan(const std::vector<RenamePair>& plan, vfs::Vfs& location);

}  // namespace batch
