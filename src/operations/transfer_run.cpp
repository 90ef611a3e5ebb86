#include "operations/transfer_run.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "location/location.h"
#include "operations/run.h"
#include "operations_support/snapshot.h"
#include "vfs/pause_point.h"

namespace operations {
namespace {

/// The run's messages as its record keeps them, each with its kind: the failures', then the notes' (a
/// cancel's of kind `cancelled`, the others of none).
struct RecordedMessages {
  std::vector<std::string> messages;
  std::vector<std::optional<base::ErrorKind>> kinds;
};
RecordedMessages recorded_messages(const TransferOutcome& result) {
  RecordedMessages recorded{result.errors, result.error_kinds};
  recorded.kinds.resize(recorded.messages.size());
  for (const TransferNote& note : result.notes) {
    recorded.messages.push_back(note.message);
    recorded.kinds.push_back(note.kind == TransferNoteKind::cancelled ? std::optional(base::ErrorKind::cancelled)
                                                                      : std::nullopt);
  }
  return recorded;
}

void finish_record(RecordedRun& recorded, const TransferOutcome& result) {
  RecordedMessages messages = recorded_messages(result);
  recorded.finish_items(result.failed, std::move(messages.messages), std::move(messages.kinds));
}

/// Adds a source's failure: the count, its message unless it was cancelled (the run says so once), the
/// source.
void note_failure(OperationControl& control, TransferOutcome& result, const std::string& source, base::Error error) {
  control.failed.fetch_add(1);
  if (error.kind != base::ErrorKind::cancelled) result.add_error(std::move(error.message), error.kind);
  result.failed.push_back(source);
}

}  // namespace

std::string item_count_text(std::uint64_t count) {
  return count == 1 ? "1 item" : std::to_string(count) + " items";
}

std::string no_room_message(const std::string& destination, std::uint64_t needed, std::uint64_t free) {
  return "Not enough free space in " + destination + ": the archive members take " + std::to_string(needed) +
         " bytes, " + std::to_string(free) + " bytes are free";
}

std::string partly_read_message(const std::string& folder) {
  return "Only the start of " + folder + " could be read; what lies past it was not copied";
}

base::Result<TransferOutcome> run_transfer(const TransferPolicy& policy, const TransferServices& services,
                                           const std::string& op_id, const std::vector<std::string>& sources,
                                           const std::string& destination, bool is_move) {
  if (const StreamReview* review = stream_review_of(policy)) {
    if (is_move || review->destination != destination) {
      return base::fail(base::ErrorKind::other, std::string(kReviewChanged));
    }
  }
  vfs::Vfs& locations = *services.locations;
  runtime::ElasticPool& pool = *services.pool;

  std::vector<std::string> label_names(sources.size());
  if (sources.size() == 1) label_names[0] = locations.file_name(sources[0]).value_or("");
  const std::string label = operation_label(is_move ? "Moving" : "Copying", label_names, "items");

  std::unique_ptr<StagingJournal::Note> writing;
  auto started = start_operation(
      *services.operations, op_id, services.emit, *services.write_slot, services.owner, label,
      [&](OperationControl& control) -> base::Status {
        control.queued.store(true);
        control.items.store(sources.size());
        std::set<std::string> parents;
        for (const std::string& source : sources) {
          if (auto parent = locations.breadcrumb_parent(source)) parents.insert(std::move(*parent));
        }
        control.set_source_locations(std::vector<std::string>(parents.begin(), parents.end()));
        control.set_destination(destination);
        // Where this run writes, so that a start after a kill finds the hidden files it left.
        std::vector<std::string> names;
        for (const std::string& source : sources) names.push_back(locations.file_name(source).value_or(""));
        if (services.note_writing) {
          auto noted = services.note_writing(destination, names);
          if (!noted) return base::fail(std::move(noted.error()));
          writing = std::move(*noted);
        }
        return {};
      });
  if (!started) return base::fail(std::move(started.error()));
  RunningOperation& running = *started;
  OperationControl& control = running.control();
  const std::shared_ptr<OperationControl> control_share = running.control_share();

  std::vector<vfs::FileMeta> at_start;
  for (const std::string& source : sources) {
    if (control.is_cancelled()) break;
    if (auto meta = locations.stat(source)) at_start.push_back(std::move(*meta));
  }

  OperationRecord record;
  record.id = op_id;
  record.label = label;
  record.destination = destination;
  record.source_locations = control.source_locations();
  record.sources_at_start = at_start;
  record.policy = policy;
  record.is_move = is_move;
  record.retry = TransferStep{};
  auto recorded = RecordedRun::open(services.history, std::move(record), control_share);
  if (!recorded) return base::fail(std::move(recorded.error()));

  std::optional<WriteSlot> slot = running.take_turn();
  recorded->running();
  std::vector<SourcePlan> plans =
      plan_sources(locations, pool, sources, is_move ? std::nullopt : std::optional<std::string>(destination),
                   control);
  std::map<std::string, std::size_t> index_of;
  for (std::size_t index = 0; index < sources.size(); ++index) index_of.emplace(sources[index], index);
  // An archive's members are written out at their full size whatever the archive takes: a copy that
  // cannot fit is refused before its first byte, not when the disk is full.
  std::uint64_t from_archives = 0;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (!location::archive_of_location(sources[index])) continue;
    const std::uint64_t bytes = plans[index].bytes;
    from_archives = bytes > UINT64_MAX - from_archives ? UINT64_MAX : from_archives + bytes;
  }
  if (from_archives > 0 && !control.is_cancelled()) {
    if (auto space = locations.space_usage(destination); space && from_archives > space->free) {
      TransferOutcome refused;
      refused.add_error(no_room_message(destination, from_archives, space->free), base::ErrorKind::limit);
      refused.failed = sources;
      control.failed.store(sources.size());
      recorded->finish(OperationStatus::failed, refused.failed, refused.errors, base::ErrorKind::limit, std::nullopt,
                       refused.error_kinds);
      running.finish_progress();
      return refused;
    }
  }
  std::set<std::string> partly_read;  // the folders whose partial reading was already told

  std::map<std::string, const vfs::FileMeta*> by_path;
  for (const vfs::FileMeta& meta : at_start) by_path.emplace(meta.path, &meta);

  const StreamReview* review = stream_review_of(policy);
  TransferOutcome result;
  std::vector<std::string> created;
  std::vector<vfs::WrittenTree> written;  // what each of `created` was written as
  std::vector<std::pair<std::string, std::string>> moved;
  std::vector<UndoGroup> returned_undo;

  for (std::size_t index = 0; index < sources.size(); ++index) {
    const std::string& source = sources[index];
    if (control.is_cancelled()) {
      result.failed.push_back(source);
      continue;
    }
    bool without_streams = false;
    if (review) {
      if (auto found = review->choices.find(source); found != review->choices.end()) {
        if (found->second == StreamChoice::skip) {
          control.skipped.fetch_add(1);
          continue;
        }
        without_streams = true;
      }
    }
    std::optional<base::Error> problem;
    if (auto known = by_path.find(source); known != by_path.end()) {
      const EntrySnapshot snapshot{*known->second, std::nullopt};
      if (auto same = verify_unchanged(snapshot, services.locations, source, pool); !same) {
        problem = std::move(same.error());
      }
    } else {
      problem = base::Error{base::ErrorKind::not_found, source + " is no longer available"};
    }
    (void)vfs::pause_point(control);  // a cancel is noticed by the next source and by the engine
    if (problem) {
      note_failure(control, result, source, std::move(*problem));
      continue;
    }
    auto name = locations.file_name(source);
    if (!name) {
      // The run ends here; its record must not go on claiming that it runs.
      result.add_error(name.error().message, name.error().kind);
      RecordedMessages messages = recorded_messages(result);
      recorded->finish(OperationStatus::failed, result.failed, std::move(messages.messages), name.error().kind,
                       std::nullopt, std::move(messages.kinds));
      return base::fail(std::move(name.error()));
    }
    const ConflictChoice choice = choice_for(policy, source, *name);
    // A source named twice is planned and copied by its first place in the list.
    const SourcePlan& plan = plans[index_of.at(source)];
    EntryRequest request{source, destination, choice, is_move, without_streams};
    if (plan.record) request.record = &*plan.record;
    // A copy describes what it wrote, so that its undo record's snapshot needs no second walk of the copy.
    vfs::WrittenTree described;
    if (!is_move) request.written = &described;
    EntryOutcome outcome = transfer_entries(services, request, control);
    if (auto* failed = std::get_if<EntryFailed>(&outcome)) {
      note_failure(control, result, source, std::move(failed->error));
    } else if (std::holds_alternative<EntrySkipped>(outcome)) {
      control.skipped.fetch_add(1);
      if (is_move) result.failed.push_back(source);
    } else if (std::holds_alternative<EntryUnchanged>(outcome)) {
      control.processed.fetch_add(1);
    } else {
      auto& done = std::get<EntryDone>(outcome);
      control.processed.fetch_add(1);
      if (auto target_name = locations.file_name(done.target)) result.names.push_back(std::move(*target_name));
      if (done.undo) {
        if (!done.undo->empty()) returned_undo.push_back(std::move(*done.undo));
      } else if (is_move) {
        moved.emplace_back(source, done.target);
      } else {
        created.push_back(done.target);
        written.push_back(std::move(described));
      }
      if (done.warning && done.warning_kind == WarningKind::merge_preserved) {
        result.notes.push_back({TransferNoteKind::merge_preserved, std::move(*done.warning)});
      } else if (done.warning) {
        result.add_error(std::move(*done.warning), done.warning_error);
      }
      if (plan.partial && !control.is_cancelled()) {
        const std::string folder = locations.breadcrumb_parent(source).value_or(source);
        if (partly_read.insert(folder).second) result.add_error(partly_read_message(folder), std::nullopt);
      }
      if (is_move && !done.source_removed) result.failed.push_back(source);
    }
  }
  plans.clear();  // the records are read no more
  const bool cancelled = control.is_cancelled();
  if (cancelled) result.notes.push_back({TransferNoteKind::cancelled, "Operation cancelled"});
  finish_record(*recorded, result);
  running.finish_progress();

  std::vector<UndoGroup> undo = capture_created(services.locations, created, std::move(written), pool);
  for (UndoGroup& group : capture_transferred(services.locations, moved, pool)) undo.push_back(std::move(group));
  for (UndoGroup& group : returned_undo) undo.push_back(std::move(group));
  if (services.push_undo) {
    services.push_undo(std::string(is_move ? "Move " : "Copy ") + item_count_text(result.names.size()),
                       std::move(undo));
  }
  return result;
}

}  // namespace operations
