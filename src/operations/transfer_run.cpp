#include "operations/transfer_run.h"

#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace operations {

base::Result<TransferOutcome> run_transfer(const TransferPolicy& policy, const TransferServices& services,
                                           const std::string& op_id, const std::vector<std::string>& sources,
                                           const std::string& destination, bool is_move) {
  if (const StreamReview* review = stream_review_of(policy)) {
    if (is_move || review->destination != destination) {
      return base::fail(base::ErrorKind::other, std::string(kReviewChanged));
    }
  }
  vfs::Vfs& locations = *services.locations;
  // Each source's name, taken once for the label (which shows it only for a single source) and for the
  // note of where the run writes.
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (const std::string& source : sources) names.push_back(locations.file_name(source).value_or(""));
  // The items are the sources as given, duplicates kept; each is read only once the run is registered.
  std::vector<vfs::FileMeta> items(sources.size());
  for (std::size_t index = 0; index < sources.size(); ++index) items[index].path = sources[index];

  OperationOutputs outputs;
  outputs.destination = destination;
  TransferEntriesStep step(services, policy, sources, destination, is_move);
  std::unique_ptr<StagingJournal::Note> writing;
  auto prepare = [&](OperationControl& control) -> base::Status {
    control.queued.store(true);
    control.items.store(sources.size());
    std::set<std::string> parents;
    for (const std::string& source : sources) {
      if (auto parent = locations.breadcrumb_parent(source)) parents.insert(std::move(*parent));
    }
    control.set_source_locations(std::vector<std::string>(parents.begin(), parents.end()));
    control.set_destination(destination);
    // Where this run writes, so that a start after a kill finds the hidden files it left.
    if (services.note_writing) {
      auto noted = services.note_writing(destination, names);
      if (!noted) return base::fail(std::move(noted.error()));
      writing = std::move(*noted);
    }
    return {};
  };
  auto end = run(
      RunSpec{
          .services = services,
          .op_id = op_id,
          .label = operation_label(is_move ? "Moving" : "Copying", names, "items"),
          .undo = ItemCountUndo{is_move ? "Move" : "Copy"},
          .outputs = std::move(outputs),
          .retry = TransferStep{},
          .sources = std::move(items),
          .turn = TurnTaking::once,
          .counting = ItemCounting::runner,
          .messages = ItemMessages::as_given,
          .cancel_note = std::string("Operation cancelled"),
          .cancelled = CancelledItems::retry,
          .naming = ItemNaming::locations,
          .prepare = prepare,
          .read_sources = [&step](OperationControl& control) { return step.read_sources(control); },
          .policy = policy,
          .is_move = is_move,
      },
      step);
  if (!end) return base::fail(std::move(end.error()));
  if (end->refusal) {
    // A source whose name could not be taken ends the run as a failure; a copy that cannot fit is
    // refused with its sources to retry.
    if (step.lost_name()) return base::fail(std::move(*end->refusal));
    TransferOutcome refused;
    refused.add_error(std::move(end->refusal->message), end->refusal->kind);
    refused.failed = std::move(end->failed);
    return refused;
  }
  // Even a run that did nothing answers its lists: the command refreshes and tells them.
  RefreshRequest& told = end->refresh;
  return TransferOutcome{std::move(told.names), std::move(told.errors), std::move(told.error_kinds),
                         std::move(told.notes), std::move(end->failed)};
}

}  // namespace operations
