/*
 * Compares two folders, copies chosen differences from one to the other, retries rows that failed,
 * and measures or reports on a folder. A comparison is kept under an id, and a later sync takes it
 * out by that id and turns the selected rows into a plan. Sync and retry share run_sync, which is
 * given a callback that builds and checks the plan inside the run, so every row is checked before
 * the first copy. Comparing, measuring and reporting register their operation id first and pass
 * its control into the walk. The last function binds these calls to named commands that answer in
 * JSON.
 */
#include "commands/analysis_commands.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "analysis/sync_step.h"
#include "analysis/walk_limited.h"
#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "commands/transfers.h"
#include "location/location.h"
#include "operations/transfer_entries.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "os/disk_space.h"
#include "os/files.h"
#include "router/router.h"

namespace commands {
namespace {

using analysis::ComparisonRow;
using analysis::FolderComparison;

// A link to a folder does not count, so it is neither walked as a source nor accepted on the way
// to a target.
bool is_real_folder(const vfs::FileMeta& entry) { return entry.is_dir && !entry.is_symlink; }

// Demanding a source here is what lets the sync code dereference row.source without testing it
// again, once the rows have passed through sync_list.
bool is_applicable(const ComparisonRow& row) {
  return row.source && (row.status == analysis::kRowMissing || row.status == analysis::kRowDifferent ||
                        row.status == analysis::kRowTypeConflict);
}

base::Status refuse(base::ErrorKind kind, std::string_view message) { return base::fail(kind, std::string(message)); }

base::Status unchanged(const AnalysisServices& services, const vfs::FileMeta& listed) {
  return operations_support::verify_unchanged(operations_support::EntrySnapshot{listed, std::nullopt}, services.backend->router,
                                      listed.path, *services.pool);
}

/// The sources of the compared rows strictly inside `row`.
std::vector<vfs::FileMeta> sources_inside(const FolderComparison& comparison, const ComparisonRow& row) {
  std::vector<vfs::FileMeta> inside;
  for (const ComparisonRow& other : comparison.rows) {
    // The row itself is not strictly inside itself, so it is left out, as are rows that have no
    // source. The result is therefore comparable with a walk of the folder's contents.
    if (other.source && analysis::is_strictly_inside(other.relative, row.relative)) inside.push_back(*other.source);
  }
  return inside;
}

/// A source folder must hold exactly the entries the comparison found inside it, each still as listed.
base::Status source_tree_unchanged(const AnalysisServices& services, const vfs::FileMeta& folder,
                                   const std::vector<vfs::FileMeta>& inside,
                                   const std::shared_ptr<vfs::OperationControl>& control) {
  // Equal counts together with every known entry unchanged mean that nothing was added. If the
  // comparison found 3 entries and since then one was deleted and another created, the walk still
  // gives 3, but the check of the deleted entry fails.
  const analysis::WalkedTree walked =
      analysis::walk_limited(*services.pool, services.backend->router, folder.path, control);
  // A walk that stopped early is treated as a change, because its count proves nothing.
  if (walked.status != analysis::kWalkComplete || walked.entries.size() != inside.size()) {
    return refuse(base::ErrorKind::other, kSourceFolderChanged);
  }
  for (const vfs::FileMeta& entry : inside) {
    if (auto same = unchanged(services, entry); !same) return same;
  }
  return {};
}

/// Every folder from the destination root down to the target's containing folder must be a real folder,
/// none of them a link: a link anywhere on the way would carry the copy out of the destination tree.
base::Status destination_path_real(router::Router& router, const std::string& destination_root,
                                   const std::string& target) {
  // Climbs from the target's containing folder to the destination root. For root /d and target
  // /d/a/b/f it looks at /d/a/b, /d/a and then /d.
  std::optional<std::string> folder = router.breadcrumb_parent(target);
  if (!folder) return refuse(base::ErrorKind::invalid_input, kInvalidTarget);
  // True only for the first folder looked at, so that a missing direct parent gets its own message
  // and a failed lookup higher up gets the one about links.
  bool containing = true;
  while (true) {
    // Tested on each turn before the stat, so no folder outside the destination tree is looked up,
    // and a target that never lay inside the tree is refused at once.
    if (!router.is_same_or_inside(*folder, destination_root)) return refuse(base::ErrorKind::invalid_input, kInvalidTarget);
    auto meta = router.stat(*folder);
    if (!meta) return refuse(base::ErrorKind::invalid_input, containing ? kMissingContainingFolder : kNoSyncThroughLinks);
    if (!is_real_folder(*meta)) return refuse(base::ErrorKind::invalid_input, kNoSyncThroughLinks);
    // The end test comes after the folder test, so the destination root itself must be a real
    // folder too.
    if (*folder == destination_root) return {};
    containing = false;
    folder = router.breadcrumb_parent(*folder);
    if (!folder) return refuse(base::ErrorKind::invalid_input, kInvalidTarget);
  }
}

/// The checks of one row of the sync list, all made before anything is copied: a sync's and a retry's alike,
/// so a retried row never writes over what changed since the comparison.
base::Status check_row(const AnalysisServices& services, const std::string& destination_root,
                       const analysis::SyncRow& row, const std::shared_ptr<vfs::OperationControl>& control) {
  router::Router& router = *services.backend->router;
  if (auto same = unchanged(services, row.source); !same) return same;
  if (is_real_folder(row.source)) {
    // A folder's own metadata says too little about what lies deeper, so its contents are walked
    // and compared as well. Links to folders skip this.
    if (auto same = source_tree_unchanged(services, row.source, row.to.inside, control); !same) return same;
  }
  // The destination must be as the comparison saw it: an item found then must be unchanged, and a
  // place that was empty then must still be empty. A file that has since appeared at the target is
  // refused, not overwritten.
  if (row.to.destination) {
    if (auto same = unchanged(services, *row.to.destination); !same) return same;
  } else if (router.exists(row.to.target)) {
    return refuse(base::ErrorKind::already_exists, kDestinationChanged);
  }
  if (auto real = destination_path_real(router, destination_root, row.to.target); !real) return real;
  // Only a row that already has a destination item needs the replace capability; a row that
  // creates a new item passes without it.
  if (row.to.destination && !router.capabilities(row.to.target).replace) return refuse(base::ErrorKind::unsupported, kReplacementUnavailable);
  return {};
}

base::Status check_rows(const AnalysisServices& services, const analysis::SyncPlan& plan,
                        const std::shared_ptr<vfs::OperationControl>& control) {
  for (const analysis::SyncRow& row : plan.rows) {
    // The first failing row ends the check, so one changed item refuses the whole sync and not
    // just its own row.
    if (auto checked = check_row(services, plan.destination_root, row, control); !checked) return checked;
  }
  return {};
}

base::Status destination_writable(const AnalysisServices& services, const std::string& destination_root) {
  if (services.backend->router->capabilities(destination_root).write) return {};
  return base::fail(operations::location_read_only());
}

/// Preparation steps after the write slot is won: the comparison taken out, its state and the
/// destination checked, the selection turned into the sync list, and every row checked. A refusal is the
/// sync's as a whole: nothing has been copied.
base::Result<analysis::SyncPlan> prepare_sync(const AnalysisServices& services, const std::string& id,
                                              const std::vector<std::uint64_t>& selected,
                                              const std::shared_ptr<vfs::OperationControl>& control) {
  // The comparison is taken out before the other checks and no refusal below puts it back.
  std::optional<FolderComparison> comparison = services.backend->comparisons.take(id);
  if (!comparison) return base::fail(base::ErrorKind::other, std::string(kComparisonExpired));
  // The rows also serve as the list of what each source folder holds, so a comparison that is not
  // complete cannot back the later check of folder contents.
  if (comparison->status != analysis::kComparisonComplete) {
    return base::fail(base::ErrorKind::invalid_input, std::string(kComparisonNotComplete));
  }
  if (auto writable = destination_writable(services, comparison->destination_root); !writable) {
    return base::fail(std::move(writable.error()));
  }
  std::vector<ComparisonRow> chosen;
  for (std::uint64_t index : selected) {
    // The index is unsigned, so the upper bound is the only one to test. One bad index refuses the
    // whole selection; it is not skipped.
    if (index >= comparison->rows.size()) {
      return base::fail(base::ErrorKind::invalid_input, std::string(kInvalidComparisonEntry));
    }
    // Copied, not moved: sources_inside still needs the full rows of the comparison further down.
    chosen.push_back(comparison->rows[index]);
  }
  analysis::SyncPlan plan{comparison->destination_root, {}};
  for (ComparisonRow& row : sync_list(std::move(chosen))) {
    std::vector<vfs::FileMeta> inside;
    // Contents are gathered from all compared rows, not just the selected ones, because copying a
    // folder takes along everything inside it. This reads row.relative, which the moves on the
    // next line leave alone.
    if (is_real_folder(*row.source)) inside = sources_inside(*comparison, row);
    plan.rows.push_back({std::move(*row.source), {std::move(row.target), std::move(row.destination), std::move(inside)}});
  }
  // Checked only when the list is finished, so a refusal for the last row still comes before the
  // first copy.
  if (auto checked = check_rows(services, plan, control); !checked) return base::fail(std::move(checked.error()));
  return plan;
}

/// A sync under `op_id` of the rows `prepare` gives once the write slot is held, answered with the refresh
/// of their targets.
Outcome<OperationOutcome> run_sync(const AnalysisServices& services, const std::string& op_id,
                                   analysis::PrepareSync prepare) {
  operations::RunSpec spec{
      .services = transfers::run_services(services),
      .op_id = op_id,
      .label = std::string(kSyncLabel),
      .undo = std::string(kSyncUndoLabel),
      .messages = operations::ItemMessages::as_given,
      .cancel_note = std::string(kSyncCancelled),
  };
  // Built before spec is moved into the run, because it reads spec.services.
  analysis::SyncStep step(spec.services, std::move(prepare));
  base::Result<operations::OperationEnd> end = operations::run(std::move(spec), step);
  // This has to come before end is dereferenced, as a run that failed outright holds no value.
  if (std::optional<failure::Failure> refused = rejection_of(end)) return tl::unexpected(std::move(*refused));
  // A run that was not refused but did no work is answered as cancelled, not as an empty success.
  if (!end->worked) return failure::reject(base::cancelled().value());
  return refresh_after_operation(std::move(end->refresh), *services.backend, *services.pool);
}

}  // namespace

Outcome<FolderComparison> compare_folders(const AnalysisServices& services, const std::string& source,
                                          const std::string& destination, bool verify, const std::string& op_id,
                                          std::uint64_t budget) {
  state::Backend& backend = *services.backend;
  auto source_root = backend.router->resolve(source);
  if (!source_root) return failure::reject(std::move(source_root.error()));
  // The root the sync will write into: taken as the dialog resolved it, never resolved again.
  auto destination_root = backend.router->destination_folder(destination);
  if (!destination_root) return failure::reject(std::move(destination_root.error()));
  // Compared in resolved form, so two different spellings that resolve to the same folder are
  // caught too.
  if (*source_root == *destination_root) return failure::reject(base::ErrorKind::invalid_input, std::string(analysis::kSameFoldersMessage));
  // Registered after the cheap refusals and held until the function returns, so the operation's
  // control stays registered for the whole comparison.
  auto registration = services.operations->register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  auto compared = analysis::compare_folders(*services.pool, backend.router, *source_root, *destination_root, verify,
                                            registration->control(), budget);
  if (!compared) return failure::reject(std::move(compared.error()));
  // The id is set before the comparison is kept, so the kept one and the one answered carry the
  // same id. A failed comparison gets no id and is not kept.
  compared->id = backend.comparisons.next_id(operations::unix_time_millis());
  backend.comparisons.keep(*compared);
  return std::move(*compared);
}

Outcome<std::vector<ComparisonRow>> comparison_entries_each(const FolderComparison& comparison,
                                                            const std::vector<std::uint64_t>& selected) {
  return map_each(selected, [&comparison](std::uint64_t index) -> Outcome<ComparisonRow> {
    // Valid indexes run from 0 to the row count less one: with 3 rows, 2 is accepted and 3 is
    // refused. Rows are returned as copies, so the comparison itself stays as it was.
    if (index >= comparison.rows.size()) return failure::reject(base::ErrorKind::invalid_input, std::string(kInvalidComparisonEntry));
    return comparison.rows[index];
  });
}

// Reduces the chosen rows to those that need a copy of their own. A containing folder has a
// shorter relative path than anything inside it, so after sorting by length each row meets its
// outer folders in kept. Choosing a/b/c, x/y and a, where a is a real folder, sorts to a, x/y,
// a/b/c and keeps a and x/y.
std::vector<ComparisonRow> sync_list(std::vector<ComparisonRow> rows) {
  // Filtering first also guarantees that every remaining row has a source, which the nesting test
  // dereferences.
  std::erase_if(rows, [](const ComparisonRow& row) { return !is_applicable(row); });
  // The stable sort keeps rows of equal length in the order they were chosen.
  std::stable_sort(rows.begin(), rows.end(), [](const ComparisonRow& a, const ComparisonRow& b) {
    return a.relative.size() < b.relative.size();
  });
  std::vector<ComparisonRow> kept;
  for (ComparisonRow& row : rows) {
    const bool nested = std::any_of(kept.begin(), kept.end(), [&row](const ComparisonRow& outer) {
      // Only a real folder covers the rows inside it, since its copy brings them along. A source
      // that is a file or a link brings nothing, so rows beneath it are kept.
      return is_real_folder(*outer.source) && analysis::is_strictly_inside(row.relative, outer.relative);
    });
    if (!nested) kept.push_back(std::move(row));
  }
  return kept;
}

Outcome<OperationOutcome> apply_comparison(const AnalysisServices& services, const std::string& id,
                                           const std::vector<std::uint64_t>& selected, const std::string& op_id) {
  // The callback borrows the arguments by reference. That holds because the run is over before
  // run_sync returns.
  return run_sync(services, op_id, [&](const std::shared_ptr<vfs::OperationControl>& control) {
    return prepare_sync(services, id, selected, control);
  });
}

Outcome<OperationOutcome> retry_sync(const AnalysisServices& services, const operations::SyncRetryStep& step,
                                     const std::vector<vfs::FileMeta>& sources, const std::string& op_id) {
  // A retry needs no kept comparison: the recorded step supplies the target, the expected
  // destination and the folder contents for each source path.
  analysis::SyncPlan plan{step.destination_root, {}};
  for (const vfs::FileMeta& source : sources) {
    // The record keeps a row for every failed source; one without a row is no row of this sync.
    const auto found = step.rows.find(source.path);
    if (found != step.rows.end()) plan.rows.push_back({source, found->second});
  }
  // Refused before the run starts, so a retry with nothing to do never reaches operations::run.
  if (plan.rows.empty()) return failure::reject(base::ErrorKind::not_found, "No failed entries to retry");
  // The closure owns the plan. Its call operator is const, so returning the plan hands out a copy
  // and leaves the closure's own intact.
  return run_sync(services, op_id,
                  [&services, plan = std::move(plan)](const std::shared_ptr<vfs::OperationControl>& control)
                      -> base::Result<analysis::SyncPlan> {
                    // Write access is asked again, as it may have changed since the sync that
                    // recorded these rows. Like the row checks after it, this happens inside the
                    // run and before any copying.
                    if (auto writable = destination_writable(services, plan.destination_root); !writable) {
                      return base::fail(std::move(writable.error()));
                    }
                    if (auto checked = check_rows(services, plan, control); !checked) {
                      return base::fail(std::move(checked.error()));
                    }
                    return plan;
                  });
}

// Gives the used space of a disk as the expected size of a walk, but only when the location is the
// root of a mount; for a folder further down, the disk's figure would say nothing about that
// folder. No value means the total is unknown, not that it is zero.
std::optional<std::uint64_t> expected_total(volumes::ProbeGuard& probes, const std::string& location) {
  const std::optional<std::string_view> local = location::local_path_of(location);
  if (!local) return std::nullopt;
  // An own copy of the path, which the probe copies again into its closure: a probe stuck on a
  // hung mount can outlast this call.
  const std::string path(*local);
  // The stat runs inside the probe too: on a hung mount it would block as long as statvfs.
  volumes::ProbeGuard::Pending pending = probes.start(path, [path]() -> std::optional<os::DiskSpace> {
    // Links are not followed, so a link that points at a mount root gets no expected total.
    auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::no_follow);
    if (!status || !status->is_mount_root) return std::nullopt;
    return os::disk_space(path);
  });
  // Waits up to a fixed deadline. A probe that is late, fails or finds no mount root ends the same
  // way, without a total, and the walk can still go ahead.
  std::optional<os::DiskSpace> space = pending.wait(volumes::ProbeGuard::Clock::now() + kExpectedTotalWait);
  if (!space) return std::nullopt;
  return space->used;
}

Outcome<analysis::FolderUsage> folder_usage(const AnalysisServices& services, volumes::ProbeGuard& probes,
                                            const std::string& path, const std::string& op_id,
                                            const analysis::UsageProgressSink& progress) {
  // Registered before the disk is probed, so an operation id that is refused costs no waiting.
  auto registration = services.operations->register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  const std::optional<std::uint64_t> expected = expected_total(probes, path);
  router::Router& router = *services.backend->router;
  // The number of parallel listings comes from the limits of the location being walked, so
  // different kinds of location can be walked at different widths.
  return analysis::folder_usage(*services.pool, services.backend->router, path, router.limits(path).walk_concurrency,
                                registration->control(), expected, progress);
}

// True only for local and Google Drive locations. A path that cannot be parsed gives false, not an
// error. folder_report passes this on as the test for its entries.
bool tag_names_file(const vfs::FileMeta& entry) {
  auto parsed = location::parse_location(entry.path);
  return parsed &&
         (parsed->get<location::ParsedLocation::Local>() || parsed->get<location::ParsedLocation::GoogleDrive>());
}

Outcome<analysis::FolderReport> folder_report(const AnalysisServices& services, state::PaneSide side,
                                              const std::string& tab_id, const std::string& op_id,
                                              std::uint64_t budget) {
  // The folder is the tab's location at the time of the call. It is looked up first, so an unknown
  // tab is refused before an operation is registered.
  auto folder = tab_location(*services.backend, side, tab_id);
  if (!folder) return tl::unexpected(std::move(folder.error()));
  auto registration = services.operations->register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  return analysis::folder_report(*services.pool, services.backend->router, *folder, registration->control(), budget,
                                 tag_names_file);
}

// The handlers hold the pool by reference, so it must outlive the returned rows. The readers
// listed after each handler supply its parameters in the same order, so a change to one list needs
// the same change in the other.
std::vector<CommandRow> analysis_commands(runtime::ElasticPool& pool) {
  using operations::ActiveOperations;
  using operations::EventSink;
  std::vector<CommandRow> rows;
  // One probe guard serves all folder_usage calls: the handler's closure shares its ownership,
  // which keeps it alive after this function returns.
  auto probes = std::make_shared<volumes::ProbeGuard>(pool);
  rows.push_back({"folder_usage", RunKind::task,
                  bind_command(
                      [&pool, probes](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                                      std::string path, std::string op_id, Channel channel) -> Outcome<JsonText> {
                        // Measuring and reporting pass neither an event emitter nor a history.
                        // Comparing passes the emitter, and only applying passes both.
                        const AnalysisServices services{std::move(backend), &operations, nullptr, &pool};
                        auto usage = folder_usage(services, *probes, path, op_id,
                                                  [&channel](const analysis::UsageProgress& progress) {
                                                    base::JsonWriter out;
                                                    analysis::serialize_usage_progress(out, progress);
                                                    // A message that cannot be sent is dropped; the walk goes on.
                                                    (void)channel.send_json(out.take());
                                                  });
                        if (!usage) return tl::unexpected(std::move(usage.error()));
                        base::JsonWriter out;
                        analysis::serialize_folder_usage(out, *usage);
                        return JsonText{out.take()};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(), text("path"),
                      text("opId"), channel("onProgress"))});
  rows.push_back({"folder_report", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              state::PaneSide side, std::string tab_id, std::string op_id) -> Outcome<JsonText> {
                        const AnalysisServices services{std::move(backend), &operations, nullptr, &pool};
                        // No budget is given here, so the declared default applies; the same goes
                        // for comparing folders.
                        auto report = folder_report(services, side, tab_id, op_id);
                        if (!report) return tl::unexpected(std::move(report.error()));
                        base::JsonWriter out;
                        analysis::serialize_folder_report(out, *report);
                        return JsonText{out.take()};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(), pane("paneId"),
                      text("tabId"), text("opId"))});
  rows.push_back({"apply_comparison", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              operations::OperationHistory& history, EventSink& sink, std::string id,
                              std::vector<std::uint64_t> selected, std::string op_id) -> Outcome<JsonText> {
                        // The history is needed here because, of these commands, this is the one
                        // that changes files and records an undo label.
                        const AnalysisServices services{std::move(backend), &operations, sink.emit, &pool, &history};
                        auto outcome = apply_comparison(services, id, selected, op_id);
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        return JsonText{operation_outcome_reply(*outcome)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(),
                      state<operations::OperationHistory>(), state<EventSink>(),
                      text("id"), list("selected", WholeNumberReader<std::uint64_t>{}), text("opId"))});
  rows.push_back({"compare_folders", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations, EventSink& sink,
                              std::string source, std::string destination, bool verify,
                              std::string op_id) -> Outcome<JsonText> {
                        const AnalysisServices services{std::move(backend), &operations, sink.emit, &pool};
                        auto compared = compare_folders(services, source, destination, verify, op_id);
                        if (!compared) return tl::unexpected(std::move(compared.error()));
                        base::JsonWriter out;
                        analysis::serialize_folder_comparison(out, *compared);
                        return JsonText{out.take()};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(), state<EventSink>(),
                      text("source"), text("destination"), flag("verify"), text("opId"))});
  return rows;
}

}  // namespace commands
