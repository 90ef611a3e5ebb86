// The transfer run: registration, progress, the history record, the write slot, one engine call per
// source, and the undo record.
#include <map>
#include <set>

#include "commands/transfers.h"
#include "commands/workflow.h"
#include "location/location.h"
#include "operations/run.h"
#include "operations/snapshot.h"
#include "operations/transfer_entries.h"
#include "router/resolve.h"
#include "router/router.h"
#include "state/undo_history.h"
#include "transfer/across.h"
#include "transfer/write_journal.h"
#include "vfs/pause_point.h"

namespace commands::transfers {
namespace {

/// The run's messages as its record keeps them: the failures', then the notes'.
std::vector<std::string> recorded_messages(const TransferResult& result) {
  // Each note is reduced to its message here, so the record does not keep its kind.
  std::vector<std::string> messages = result.errors;
  for (const OutcomeNote& note : result.notes) messages.push_back(note.message);
  return messages;
}

/// Adds a source's failure: the count, its message unless it was cancelled (the run says so once), the
/// source.
void note_failure(operations::OperationControl& control, TransferResult& result, const std::string& source,
                  base::Error error) {
  control.failed.fetch_add(1);
  if (error.kind != base::ErrorKind::cancelled) result.errors.push_back(std::move(error.message));
  result.failed.push_back(source);
}

/// The copy a replacing move builds its new entry with: between two locations the cross-location copy bound
/// to the source's record; within one, the location's own copy, which reaches every item from the folder it
/// acts in.
operations::RecordedCopy recorded_copy(const std::shared_ptr<router::Router>& router, runtime::ElasticPool& pool) {
  // The router is shared, so the returned function keeps it alive, but the pool is held by
  // reference and must outlive the function.
  return [router, &pool](const std::string& from, const std::string& to,
                         const std::vector<vfs::SourceSnapshot>& record, vfs::OperationControl& control) {
    auto source = router::resolve_backend(*router, from);
    if (!source) return base::Status(base::fail(source.error()));
    auto target = router::resolve_backend(*router, to);
    if (!target) return base::Status(base::fail(target.error()));
    // Equal root prefixes mean both ends lie in one location. The record is not used on this
    // branch; it is handed on only to the copy between two locations.
    if (source->root_prefix == target->root_prefix) {
      return router->copy_entries(from, to, control, vfs::LossPolicy::refuse);
    }
    return transfer::copy_across_recorded(
        pool, vfs::TransferEnd{source->backend, source->root_prefix, source->inner_path},
        vfs::TransferEnd{target->backend, target->root_prefix, target->inner_path}, control, record);
  };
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

// Order matters here: register the run, note the state of the sources, open the record, wait for
// the write turn, measure, transfer source by source, close the record, then store the undo.
// Trouble with one source normally goes into the result and the run carries on. A rejection is
// kept for what stops the run: a review that no longer fits, a failed start, a record that cannot
// be opened, or a source without a readable name.
Outcome<TransferResult> run_transfer(operations::TransferPolicy policy, const TransferServices& services,
                                           const std::string& op_id, const std::vector<std::string>& sources,
                                           const std::string& destination, bool is_move) {
  // The review's choices hold for a copy into one destination, so a move or another destination is
  // turned away before anything is registered.
  if (const operations::StreamReview* review = operations::stream_review_of(policy)) {
    if (is_move || review->destination != destination) return failure::reject(std::string(kReviewChanged));
  }
  state::Backend& backend = *services.backend;
  router::Router& locations = *backend.router;
  runtime::ElasticPool& pool = *services.pool;

  std::vector<std::string> label_names(sources.size());
  if (sources.size() == 1) label_names[0] = locations.file_name(sources[0]).value_or("");
  const std::string label = workflow::operation_label(is_move ? "Moving" : "Copying", label_names, "items");

  // Declared outside the callback that fills it, so that the note lives until the whole transfer
  // returns and not just until the setup ends. Without a journal it stays empty and the run goes
  // on.
  std::optional<transfer::WritingNote> writing;
  auto started = operations::start_operation(
      *services.operations, op_id, services.emit, backend.write_slot, services.backend, label,
      [&](operations::OperationControl& control) -> base::Status {
        control.queued.store(true);
        control.items.store(sources.size());
        // A set, so that sources from the same folder give that folder once: /a/x, /a/y and /b/z
        // give /a and /b.
        std::set<std::string> parents;
        for (const std::string& source : sources) {
          if (auto parent = locations.breadcrumb_parent(source)) parents.insert(std::move(*parent));
        }
        control.set_source_locations(std::vector<std::string>(parents.begin(), parents.end()));
        control.set_destination(destination);
        // Where this run writes, so that a start after a kill finds the hidden files it left.
        std::vector<std::string> names;
        for (const std::string& source : sources) names.push_back(locations.file_name(source).value_or(""));
        if (backend.write_journal) {
          auto noted = backend.write_journal->note_writing(destination, names);
          if (!noted) return base::fail(std::move(noted.error()));
          writing.emplace(std::move(*noted));
        }
        return {};
      });
  if (!started) return failure::reject(std::move(started.error()));
  workflow::RunningOperation& running = *started;
  operations::OperationControl& control = running.control();
  const std::shared_ptr<operations::OperationControl> control_share = running.control_share();

  // Taken before the wait for the write turn, so that the loop below can tell whether a source
  // changed in the meantime. A source that cannot be read is left out here without an error, and
  // the loop later reports it as no longer available.
  std::vector<vfs::FileMeta> at_start;
  for (const std::string& source : sources) {
    if (control.is_cancelled()) break;
    if (auto meta = locations.stat(source)) at_start.push_back(std::move(*meta));
  }

  operations::OperationRecord record;
  record.id = op_id;
  record.label = label;
  record.destination = destination;
  record.source_locations = control.source_locations();
  record.sources_at_start = at_start;
  record.policy = policy;
  record.is_move = is_move;
  record.retry = operations::TransferStep{};
  auto recorded = operations::RecordedRun::open(services.history, std::move(record), control_share);
  if (!recorded) return failure::reject(std::move(recorded.error()));

  // Kept in a local until the function returns, so the capture and storing of the undo at the end
  // also fall within this turn.
  std::optional<workflow::WriteSlot> slot = running.take_turn();
  recorded->running();
  // Lined up with sources: the size at an index belongs to the source at that index, which
  // index_of relies on.
  const std::vector<vfs::FolderSize> sizes = operations::measure_sources(locations, pool, sources, control);
  std::map<std::string, std::size_t> index_of;
  for (std::size_t index = 0; index < sources.size(); ++index) index_of.emplace(sources[index], index);
  // An archive's members are written out at their full size whatever the archive takes: a copy that
  // cannot fit is refused before its first byte, not when the disk is full.
  std::uint64_t from_archives = 0;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (!router::archive_of_location(sources[index])) continue;
    const std::uint64_t bytes = sizes[index].bytes;
    // Stops at the maximum instead of wrapping round. With a sum of UINT64_MAX - 5 and 10 more
    // bytes, 10 is greater than 5, so the sum becomes UINT64_MAX; plain addition would give 4 and
    // pass the space check.
    from_archives = bytes > UINT64_MAX - from_archives ? UINT64_MAX : from_archives + bytes;
  }
  if (from_archives > 0 && !control.is_cancelled()) {
    // An exact fit is allowed. When the free space cannot be learned, the copy goes ahead.
    if (auto space = locations.space_usage(destination); space && from_archives > space->free) {
      // The refusal covers every source, also those that do not come from an archive. It is
      // returned as a result, not as a rejection, after the record and the progress have been
      // closed.
      TransferResult refused;
      refused.errors.push_back(no_room_message(destination, from_archives, space->free));
      refused.failed = sources;
      control.failed.store(sources.size());
      recorded->finish(operations::OperationStatus::failed, refused.failed, refused.errors);
      running.finish_progress();
      return refused;
    }
  }
  std::set<std::string> partly_read;  // the folders whose partial reading was already told

  // Points into at_start, which must therefore not be changed or moved from while the loop runs.
  // The loop looks entries up by source text, so the path that stat reports has to match it.
  std::map<std::string, const vfs::FileMeta*> by_path;
  for (const vfs::FileMeta& meta : at_start) by_path.emplace(meta.path, &meta);

  const operations::TransferServices engine{backend.router, &pool,
                                            [&backend](std::string undo_label, std::vector<operations::UndoGroup> groups) {
                                              state::push_undo(backend, std::move(undo_label), std::move(groups));
                                            },
                                            recorded_copy(backend.router, pool)};
  const operations::StreamReview* review = operations::stream_review_of(policy);
  TransferResult result;
  // What the run did is kept in three lists for the undo: new copies, moved pairs, and the groups
  // that the engine has already built. A finished entry goes into one of them at most.
  std::vector<std::string> created;
  std::vector<std::pair<std::string, std::string>> moved;
  std::vector<operations::UndoGroup> returned_undo;

  for (const std::string& source : sources) {
    // The loop does not break on a cancel, so that each source not yet started is still listed as
    // failed.
    if (control.is_cancelled()) {
      result.failed.push_back(source);
      continue;
    }
    bool without_streams = false;
    if (review) {
      // A source without an entry in the review is copied in the usual way. One with an entry is
      // either skipped, and then counted as skipped but not listed as failed, or copied without
      // its streams.
      if (auto found = review->choices.find(source); found != review->choices.end()) {
        if (found->second == operations::StreamChoice::skip) {
          control.skipped.fetch_add(1);
          continue;
        }
        without_streams = true;
      }
    }
    std::optional<base::Error> problem;
    // Checks the source against its state at the start, just before it is touched. A changed or
    // vanished source fails alone and the loop goes on with the next one.
    if (auto known = by_path.find(source); known != by_path.end()) {
      const operations::EntrySnapshot snapshot{*known->second, std::nullopt};
      if (auto same = operations::verify_unchanged(snapshot, backend.router, source, pool); !same) {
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
      result.errors.push_back(name.error().message);
      recorded->finish(operations::OperationStatus::failed, result.failed, recorded_messages(result));
      return failure::reject(std::move(name.error()));
    }
    const operations::ConflictChoice choice = operations::choice_for(policy, source, *name);
    operations::EntryOutcome outcome = operations::transfer_entries(
        engine, operations::EntryRequest{source, destination, choice, is_move, without_streams}, control);
    if (auto* failed = std::get_if<operations::EntryFailed>(&outcome)) {
      note_failure(control, result, source, std::move(failed->error));
    } else if (std::holds_alternative<operations::EntrySkipped>(outcome)) {
      control.skipped.fetch_add(1);
      // After a skipped move the source is still in its old place, so it is listed among the
      // failed ones although it counts as skipped. For a copy there is nothing to report.
      if (is_move) result.failed.push_back(source);
    } else if (std::holds_alternative<operations::EntryUnchanged>(outcome)) {
      // Counts as processed, but adds no name and no undo, since nothing was written for it.
      control.processed.fetch_add(1);
    } else {
      auto& done = std::get<operations::EntryDone>(outcome);
      control.processed.fetch_add(1);
      if (auto target_name = locations.file_name(done.target)) result.names.push_back(std::move(*target_name));
      // If the engine returned its own undo, even an empty one, the entry must not also go into
      // created or moved, or the same change would be undone twice. An empty group is dropped.
      if (done.undo) {
        if (!done.undo->empty()) returned_undo.push_back(std::move(*done.undo));
      } else if (is_move) {
        moved.emplace_back(source, done.target);
      } else {
        created.push_back(done.target);
      }
      // Only a merge_preserved warning becomes a note. Any other warning joins the errors,
      // although the entry itself counts as processed.
      if (done.warning && done.warning_kind == operations::WarningKind::merge_preserved) {
        result.notes.push_back({NoteKind::merge_preserved, std::move(*done.warning)});
      } else if (done.warning) {
        result.errors.push_back(std::move(*done.warning));
      }
      // The measuring could read only part of this source. The message names the parent folder and
      // is given once for each folder, so two such sources from /a give one message. After a
      // cancel it is left out.
      if (auto found = index_of.find(source); found != index_of.end() && sizes[found->second].partial &&
                                              !control.is_cancelled()) {
        const std::string folder = locations.breadcrumb_parent(source).value_or(source);
        if (partly_read.insert(folder).second) result.errors.push_back(partly_read_message(folder));
      }
      // The target exists but the source could not be cleared away, so the source appears as
      // failed even though it was counted as processed.
      if (is_move && !done.source_removed) result.failed.push_back(source);
    }
  }
  const bool cancelled = control.is_cancelled();
  // The one place where the cancel is put into words; note_failure leaves out the message of each
  // cancelled source.
  if (cancelled) result.notes.push_back({NoteKind::cancelled, "Operation cancelled"});
  recorded->finish(result.failed, recorded_messages(result));
  running.finish_progress();

  // Runs after a cancel or partial failure too, so that the entries which did go through can be
  // undone. The groups are put in order: copies, moves, then the engine's own.
  std::vector<operations::UndoGroup> undo = operations::capture_created(backend.router, created, pool);
  for (operations::UndoGroup& group : operations::capture_transferred(backend.router, moved, pool)) {
    undo.push_back(std::move(group));
  }
  for (operations::UndoGroup& group : returned_undo) undo.push_back(std::move(group));
  // One undo step covers the whole run. Its label counts the names that were written, not the
  // sources asked for: five sources with two skipped and three copied give "Copy 3 items".
  state::push_undo(backend, std::string(is_move ? "Move " : "Copy ") + item_count_text(result.names.size()),
                   std::move(undo));
  return result;
}

}  // namespace commands::transfers
