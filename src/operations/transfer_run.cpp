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
  // Each location text is held once (nothing is read: its backend is found) and the run works on the ends;
  // one that cannot be held is asked about by its text, and fails there as it would have.
  std::vector<std::optional<vfs::TransferEnd>> held;
  held.reserve(sources.size());
  for (const std::string& source : sources) {
    auto end = locations.hold(source);
    held.push_back(end ? std::optional<vfs::TransferEnd>(std::move(*end)) : std::nullopt);
  }
  auto held_destination = locations.hold(destination);
  // Each source's name, taken once for the label (which shows it only for a single source) and for the
  // note of where the run writes.
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (std::size_t index = 0; index < sources.size(); ++index) {
    auto name = held[index] ? held_file_name(locations, *held[index], sources[index])
                            : locations.file_name(sources[index]);
    names.push_back(name.value_or(""));
  }
  // The items are the sources as given, duplicates kept; each is read only once the run is registered.
  std::vector<vfs::FileMeta> items(sources.size());
  for (std::size_t index = 0; index < sources.size(); ++index) items[index].path = sources[index];

  // The distinct folders of the sources, for the first event and the run's record.
  std::set<std::string> parents;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    auto parent = held[index] ? held_breadcrumb_parent(locations, *held[index], sources[index])
                              : locations.breadcrumb_parent(sources[index]);
    if (parent) parents.insert(std::move(*parent));
  }
  const std::vector<std::string> source_locations(parents.begin(), parents.end());

  OperationOutputs outputs;
  outputs.destination = destination;
  TransferEntriesStep step(services, policy, sources, destination, is_move, std::move(held),
                           held_destination ? std::optional<vfs::TransferEnd>(std::move(*held_destination))
                                            : std::nullopt);
  std::unique_ptr<operations_support::StagingJournal::Note> writing;
  auto prepare = [&](OperationControl& control) -> base::Status {
    control.queued.store(true);
    control.items.store(sources.size());
    control.set_source_locations(source_locations);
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
          .source_locations = source_locations,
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
