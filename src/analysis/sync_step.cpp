#include "analysis/sync_step.h"

#include <string>
#include <utility>

#include "operations/run.h"

namespace analysis {

SyncStep::SyncStep(const operations::TransferServices& services, PrepareSync prepare)
    : engine_{services.locations, services.pool, services.push_undo},
      note_writing_(services.note_writing),
      prepare_(std::move(prepare)) {}

base::Result<std::vector<vfs::FileMeta>> SyncStep::plan(operations::RunningOperation& running,
                                                        operations::OperationOutputs& outputs,
                                                        const std::vector<vfs::FileMeta>&) {
  auto rows = prepare_(running.control_share());
  if (!rows) return base::fail(std::move(rows.error()));
  rows_ = std::move(*rows);
  operations::OperationControl& control = running.control();
  control.items.store(rows_.size());
  std::vector<std::string> sources;
  std::vector<vfs::FileMeta> items;
  for (const ComparisonRow& row : rows_) {
    outputs.refresh_paths.push_back(row.target);
    sources.push_back(row.source->path);
    items.push_back(*row.source);
  }
  (void)operations::plan_sources(*engine_.locations, *engine_.pool, sources, std::nullopt, control);
  return items;
}

operations::ItemOutcome SyncStep::run_item(operations::RunningOperation& running, std::size_t index,
                                           const vfs::FileMeta&) {
  const ComparisonRow& row = rows_[index];
  operations::EntryRequest request;
  request.source = row.source->path;
  // Every row's containing folder was proved present by the checks.
  request.destination = engine_.locations->breadcrumb_parent(row.target).value_or(row.target);
  request.choice = row.destination ? operations::ConflictChoice::replace : operations::ConflictChoice::error;
  std::unique_ptr<operations::StagingJournal::Note> writing;
  if (note_writing_) {
    auto noted = note_writing_(request.destination, {row.source->name});
    if (!noted) return operations::ItemFailed{std::move(noted.error()), std::nullopt};
    writing = std::move(*noted);
  }
  operations::ItemOutcome outcome = operations::transfer_entries(engine_, request, running.control());
  if (auto* failed = std::get_if<operations::ItemFailed>(&outcome)) {
    return operations::ItemFailed{std::move(failed->error), std::nullopt};
  }
  auto* done = std::get_if<operations::ItemDone>(&outcome);
  if (!done) return operations::ItemSkipped{};
  operations::ItemDone copied{{done->outputs.front()}, {}, std::nullopt};
  copied.undo = std::move(done->undo);
  copied.shown_name = row.source->name;
  return copied;
}

}  // namespace analysis
