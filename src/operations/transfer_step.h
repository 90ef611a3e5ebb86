#pragma once
/// The step of a copy or move between any two locations, run by `run` (operations/writing_run.h): the
/// sources read once the run is registered, the plan that measures and records them, then one engine call
/// per source (`transfer_entries`) with its conflict choice and its stream review, and the undo groups of
/// what it did.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "operations/policy.h"
#include "operations/run.h"
#include "operations/transfer_entries.h"
#include "operations/writing_run.h"
#include "vfs/transfer_ends.h"
#include "vfs/vfs.h"

namespace operations {

/// The refusal of a copy out of archives whose members would not fit: "Not enough free space in {folder}:
/// the archive members take {n} bytes, {m} bytes are free".
std::string no_room_message(const std::string& destination, std::uint64_t needed, std::uint64_t free);

/// The warning of a copy whose sources lie in a folder that could be read only in part: "Only the start of
/// {folder} could be read; what lies past it was not copied".
std::string partly_read_message(const std::string& folder);

/// Copies or moves the items of the plan, one per source as given (a source named twice is planned and
/// copied by its first place), into `destination`:
/// - `read_sources` reads each source's metadata in order until a cancel: the record's sources at the
///   start, and what each source is proved unchanged against before it is carried;
/// - `plan` measures the sources (`plan_sources`: a copy into another location records each source once
///   and copies by that record) and refuses, before anything is written, a copy out of archives whose
///   members would overfill the destination's free space: every source is then to be retried;
/// - `run_item` passes over a source the stream review skips, fails one that is no longer as it was read
///   ("{source} is no longer available" for one found missing at the start; one that could not be read for
///   another cause, a cut connection, fails with that read's error and kind), waits at the pause point, and
///   carries the
///   rest with the policy's conflict choice; a done item is named by its target's name and, the first time
///   its folder could be read only in part, warns once for that folder. A source whose name cannot be
///   taken refuses the rest of the run (`lost_name`);
/// - `undo_groups`: the copies made (captured from what each copy wrote, as one group), then the moves (one
///   group each), then the groups the engine built for what it replaced or merged; none after a refusal.
/// The references it is built from must outlive it.
class TransferEntriesStep : public Step {
 public:
  /// `held` holds each source's end (`Vfs::hold`), none for one that could not be held, and `held_destination`
  /// the destination's; a source held with the destination is read, planned and carried through the ends, any
  /// other by its text.
  TransferEntriesStep(const TransferServices& services, const TransferPolicy& policy,
                      const std::vector<std::string>& sources, const std::string& destination, bool is_move,
                      std::vector<std::optional<vfs::TransferEnd>> held = {},
                      std::optional<vfs::TransferEnd> held_destination = std::nullopt);

  std::vector<vfs::FileMeta> read_sources(OperationControl& control);
  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;
  std::vector<UndoGroup> undo_groups(OperationOutputs& outputs) override;

  /// Whether the run was refused because a source's name could not be taken.
  bool lost_name() const { return lost_name_; }

 private:
  const TransferServices& services_;
  const TransferPolicy& policy_;
  const std::vector<std::string>& sources_;
  const std::string& destination_;
  bool is_move_;
  const StreamReview* review_;
  std::vector<std::optional<vfs::TransferEnd>> held_;  // by source index, as long as `sources_` when given
  std::optional<vfs::TransferEnd> held_destination_;

  std::vector<vfs::FileMeta> at_start_;
  std::map<std::string, const vfs::FileMeta*> by_path_;
  std::map<std::string, base::Error> unread_;  // by source text: why the start could not read it
  std::vector<SourcePlan> plans_;
  std::map<std::string, std::size_t> index_of_;
  std::set<std::string> partly_read_;  // the folders whose partial reading was already told

  std::vector<std::string> created_;
  std::vector<vfs::WrittenTree> written_;  // what each of `created_` was written as
  std::vector<std::pair<std::string, std::string>> moved_;
  std::vector<UndoGroup> returned_undo_;
  bool lost_name_ = false;
};

}  // namespace operations
