/*
 * Carries out a list of checked rows as one operation, one item per row. The plan call must
 * succeed first: it stores the rows that the other two methods read, and returns their sources in
 * the same order, so an item's index is also its row's index. Each item then becomes a single
 * transfer request, whose outcome is reduced to failed, skipped or done. Afterwards the failed
 * source paths are matched back to the stored rows to build a retry.
 */
#include "analysis/sync_step.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "operations/run.h"

namespace analysis {

// The writing noter is held apart from the engine's services because each item takes its own note
// before its transfer.
SyncStep::SyncStep(const operations::TransferServices& services, PrepareSync prepare)
    : engine_{services.locations, services.pool, services.push_undo},
      note_writing_(services.note_writing),
      prepare_(std::move(prepare)) {}

base::Result<std::vector<vfs::FileMeta>> SyncStep::plan(operations::RunningOperation& running,
                                                        operations::OperationOutputs& outputs,
                                                        const std::vector<vfs::FileMeta>&) {
  auto planned = prepare_(running.control_share());
  if (!planned) return base::fail(std::move(planned.error()));
  plan_ = std::move(*planned);
  operations::OperationControl& control = running.control();
  control.items.store(plan_.rows.size());
  std::vector<std::string> sources;
  std::vector<vfs::FileMeta> items;
  for (const SyncRow& row : plan_.rows) {
    outputs.refresh_paths.push_back(row.to.target);
    sources.push_back(row.source.path);
    items.push_back(row.source);
  }
  (void)operations::plan_sources(*engine_.locations, *engine_.pool, sources, std::nullopt, control);
  return items;
}

operations::ItemOutcome SyncStep::run_item(operations::RunningOperation& running, std::size_t index,
                                           const vfs::FileMeta&) {
  const SyncRow& row = plan_.rows[index];
  operations::EntryRequest request;
  request.source = row.source.path;
  // Every row's containing folder was proved present by the checks.
  request.destination = engine_.locations->breadcrumb_parent(row.to.target).value_or(row.to.target);
  // The choice follows the checked row, not a new look at the target: a destination entry recorded
  // there means replace, none means a taken name is an error.
  request.choice = row.to.destination ? operations::ConflictChoice::replace : operations::ConflictChoice::error;
  // Declared outside the block below so that the note is held until the transfer has returned.
  std::unique_ptr<operations_support::StagingJournal::Note> writing;
  if (note_writing_) {
    auto noted = note_writing_(request.destination, {row.source.name});
    if (!noted) return operations::ItemFailed{std::move(noted.error()), std::nullopt};
    writing = std::move(*noted);
  }
  operations::ItemOutcome outcome = operations::transfer_entries(engine_, request, running.control());
  if (auto* failed = std::get_if<operations::ItemFailed>(&outcome)) {
    return operations::ItemFailed{std::move(failed->error), std::nullopt};
  }
  auto* done = std::get_if<operations::ItemDone>(&outcome);
  if (!done) return operations::ItemSkipped{};
  // One request carries one source, so the first output stands for the row.
  operations::ItemDone copied{{done->outputs.front()}, {}, std::nullopt};
  copied.undo = std::move(done->undo);
  copied.shown_name = row.source.name;
  return copied;
}

std::optional<operations::RetryPlan> SyncStep::retry_plan(const operations::OperationOutputs& outputs) const {
  if (outputs.failed.empty()) return std::nullopt;
  operations::RetryPlan retry{{}, operations::SyncRetryStep{plan_.destination_root, {}}};
  auto& rows = std::get<operations::SyncRetryStep>(retry.step).rows;
  // The keys view paths inside the stored rows, which stay unchanged during this call. For rows
  // sharing a source path, emplace keeps the first.
  std::unordered_map<std::string_view, const SyncRow*> by_source;
  for (const SyncRow& row : plan_.rows) by_source.emplace(row.source.path, &row);
  for (const std::string& failed : outputs.failed) {
    // A row selected twice is one row; its source is kept once.
    const auto found = by_source.find(failed);
    // Failed paths a, a and x, with only a planned, give one retry row.
    if (found == by_source.end() || rows.contains(failed)) continue;
    rows.emplace(failed, found->second->to);
    retry.sources_at_start.push_back(found->second->source);
  }
  return retry;
}

}  // namespace analysis
