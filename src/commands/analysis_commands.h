#pragma once
/// The folder analysis commands: comparing two folder trees on any kinds of location, and synchronising the
/// rows of a comparison that the user reviewed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/comparison.h"
#include "analysis/content_digest.h"
#include "analysis/report.h"
#include "analysis/usage.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "volumes/probe_guard.h"

namespace commands {

inline constexpr std::string_view kComparisonExpired = "Comparison expired; compare again";
inline constexpr std::string_view kComparisonNotComplete = "Only a complete comparison can be applied";
inline constexpr std::string_view kInvalidComparisonEntry = "Invalid comparison entry";
inline constexpr std::string_view kSourceFolderChanged = "A source folder changed; compare again";
inline constexpr std::string_view kDestinationChanged = "A destination changed; compare again";
inline constexpr std::string_view kInvalidTarget = "Invalid target";
inline constexpr std::string_view kMissingContainingFolder = "Select the missing containing folder before its children";
inline constexpr std::string_view kNoSyncThroughLinks = "Sync does not traverse destination symlinks";
inline constexpr std::string_view kReplacementUnavailable = "Recoverable replacement is unavailable at the destination";
inline constexpr std::string_view kSyncCancelled = "Sync cancelled";
inline constexpr std::string_view kSyncLabel = "Syncing reviewed files";
inline constexpr std::string_view kSyncUndoLabel = "Sync reviewed files";

/// What the analysis commands use: the state they register, record and report in.
struct AnalysisServices {
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations* operations = nullptr;
  operations::EmitEvent emit;
  runtime::ElasticPool* pool = nullptr;  ///< walks, digests' checks, captures and refresh listings run here
  operations::OperationHistory* history = nullptr;  ///< a sync is recorded here; none records nothing
};

/// Compares the folders `source` and `destination` (resolved by the router, and then different) under the
/// operation id `op_id`, with content verification drawn on `budget` bytes when `verify`, gives the
/// comparison its id and keeps it for `apply_comparison`.
Outcome<analysis::FolderComparison> compare_folders(const AnalysisServices& services, const std::string& source,
                                                    const std::string& destination, bool verify,
                                                    const std::string& op_id,
                                                    std::uint64_t budget = analysis::kVerificationBudget);

/// A copy of each row named by index, in the order given; "Invalid comparison entry" for an index at or
/// past the number of rows.
Outcome<std::vector<analysis::ComparisonRow>> comparison_entries_each(const analysis::FolderComparison& comparison,
                                                                      const std::vector<std::uint64_t>& selected);

/// The rows that are copied: the applicable ones (with a source, status "missing", "different" or
/// "type_conflict"), stably sorted by the byte length of their relative text, without those strictly
/// inside a kept row whose source is a real folder.
std::vector<analysis::ComparisonRow> sync_list(std::vector<analysis::ComparisonRow> rows);

/// Takes the comparison `id` out of the store and copies the selected rows' sources to their targets under
/// the operation id `op_id`, as one writing operation: every row is checked before anything is copied (the
/// sources and destinations unchanged since the comparison, every folder from the destination root down
/// to each target's a real folder and no link), a target that differs is replaced recoverably, and one
/// undo record "Sync reviewed files" covers what was written, also after a cancel.
Outcome<OperationOutcome> apply_comparison(const AnalysisServices& services, const std::string& id,
                                           const std::vector<std::uint64_t>& selected, const std::string& op_id);

/// Copies again the rows of a finished sync whose sources (`sources`, as the sync checked them, each
/// found unchanged) failed, under the operation id `op_id`, as one writing operation with its own record
/// and undo record: every row passes the sync's own checks again once the write slot is held, so a target
/// that changed or appeared since refuses the retry before anything is copied.
Outcome<OperationOutcome> retry_sync(const AnalysisServices& services, const operations::SyncRetryStep& step,
                                     const std::vector<vfs::FileMeta>& sources, const std::string& op_id);

/// The limit of the drive usage probe.
inline constexpr std::chrono::seconds kExpectedTotalWait{2};

/// The used bytes of the local drive whose root is `location` (df's "Used"); none for a location that is
/// not local or not the top of a mounted file system, and when the probe fails or has not answered within
/// 2 seconds. The probe runs through `probes`, at most one per path at a time, so a hung mount piles
/// nothing up.
std::optional<std::uint64_t> expected_total(volumes::ProbeGuard& probes, const std::string& location);

/// Measures `path` under the operation id `op_id` (`analysis::folder_usage`, as many listings at once as
/// the location's walk concurrency), sending progress through `progress`.
Outcome<analysis::FolderUsage> folder_usage(const AnalysisServices& services, volumes::ProbeGuard& probes,
                                            const std::string& path, const std::string& op_id,
                                            const analysis::UsageProgressSink& progress);

/// Whether the version tag of `entry` names the file itself: a local file's device and inode, or a Google
/// Drive file's id. A server's entity tag is not one: identical objects share it.
bool tag_names_file(const vfs::FileMeta& entry);

/// The inventory and duplicate groups of the folder shown in the tab (`analysis::folder_report`) under the
/// operation id `op_id`, with `budget` bytes for digests.
Outcome<analysis::FolderReport> folder_report(const AnalysisServices& services, state::PaneSide side,
                                              const std::string& tab_id, const std::string& op_id,
                                              std::uint64_t budget = analysis::kVerificationBudget);

/// The table rows of the analysis commands; their walks and captures list on `pool`, which must outlive
/// the table.
std::vector<CommandRow> analysis_commands(runtime::ElasticPool& pool);

}  // namespace commands
