#pragma once
/// The transfer run: copies or moves items between any two locations under an operation id, through the one
/// runner of operations/writing_run.h (registration, progress, the history record, the write slot, the item
/// loop, the undo record) with the step of operations/transfer_step.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "operations/policy.h"
#include "operations/transfer_entries.h"
#include "operations/transfer_step.h"
#include "operations/writing_run.h"

namespace operations {

/// The message of a stream review that does not fit the run.
inline constexpr std::string_view kReviewChanged =
    "The copy changed after review. Start it again to review alternate streams.";

/// What a run's answer tells that is no failure: its cancel, or the entries a merge kept.
using TransferNoteKind = RunNote::Kind;
using TransferNote = RunNote;

/// What a run that did not fail gives back.
struct TransferOutcome {
  std::vector<std::string> names;    ///< the last name of each target done, in order
  std::vector<std::string> errors;   ///< the messages of what failed
  /// The kind of each of `errors`, in their order; none for a warning that came without one.
  std::vector<std::optional<base::ErrorKind>> error_kinds;
  std::vector<TransferNote> notes;   ///< the messages that tell of no failure
  std::vector<std::string> failed;   ///< the sources a retry would take up again

  /// Adds a message of what failed with its kind.
  void add_error(std::string message, std::optional<base::ErrorKind> kind) {
    errors.push_back(std::move(message));
    error_kinds.push_back(kind);
  }

  friend bool operator==(const TransferOutcome&, const TransferOutcome&) = default;
};

/// Copies or moves every source into `destination` (blocking) under the operation id `op_id`: registers it,
/// sends its progress, reads the sources, adds its history record ("queued"), waits for the write slot
/// ("running"), plans the sources (`plan_sources`: a copy into another location records each source once
/// and copies by that record), refuses a copy out of archives whose members would overfill the
/// destination's free space before anything is written, transfers each source with its conflict choice and
/// stream review (a source read only in part warns once for its folder), finishes the record ("complete",
/// "completed_with_warnings", "failed" or "cancelled"), and pushes one undo record for what it created,
/// moved, replaced or merged ("Copy {n items}", "Move {n items}"). Fails before anything is registered for
/// a stream review that does not fit (a move, another destination), and with the registry's, the journal's
/// or the history's message.
base::Result<TransferOutcome> run_transfer(const TransferPolicy& policy, const TransferServices& services,
                                           const std::string& op_id, const std::vector<std::string>& sources,
                                           const std::string& destination, bool is_move);

}  // namespace operations
