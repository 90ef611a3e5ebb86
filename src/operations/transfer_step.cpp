#include "operations/transfer_step.h"

#include <cstdint>

#include "location/location.h"
#include "operations_support/snapshot.h"
#include "vfs/copy_run_reads.h"
#include "vfs/pause_point.h"

namespace operations {

std::string no_room_message(const std::string& destination, std::uint64_t needed, std::uint64_t free) {
  return "Not enough free space in " + destination + ": the archive members take " + std::to_string(needed) +
         " bytes, " + std::to_string(free) + " bytes are free";
}

std::string partly_read_message(const std::string& folder) {
  return "Only the start of " + folder + " could be read; what lies past it was not copied";
}

TransferEntriesStep::TransferEntriesStep(const TransferServices& services, const TransferPolicy& policy,
                                         const std::vector<std::string>& sources, const std::string& destination,
                                         bool is_move, std::vector<std::optional<vfs::TransferEnd>> held,
                                         std::optional<vfs::TransferEnd> held_destination)
    : services_(services),
      policy_(policy),
      sources_(sources),
      destination_(destination),
      is_move_(is_move),
      review_(stream_review_of(policy)),
      held_(std::move(held)),
      held_destination_(std::move(held_destination)) {
  held_.resize(sources_.size());
}

std::vector<vfs::FileMeta> TransferEntriesStep::read_sources(OperationControl& control) {
  // A copy reads each held source through its backend as this run reads it: the plan, the record, the
  // checks and the copy share what a server location has listed, and every listing sees the run's cancel.
  // A move's guarded removal must see its source afresh, so a move reads the location itself.
  if (!is_move_) {
    for (std::optional<vfs::TransferEnd>& end : held_) {
      if (end && end->backend.get() != services_.locations.get()) {
        end->backend = vfs::for_copy_run(end->backend, control.stop_token());
      }
    }
  }
  for (std::size_t index = 0; index < sources_.size(); ++index) {
    if (control.is_cancelled()) break;
    // A held source is read through its backend; its entry keeps the text the holder answers with.
    const std::optional<vfs::TransferEnd>& end = held_[index];
    auto meta = end ? end->backend->stat(end->path) : services_.locations->stat(sources_[index]);
    if (!meta) {
      unread_.emplace(sources_[index], std::move(meta.error()));
      continue;
    }
    if (end) meta->path = end->text_of(meta->path);
    at_start_.push_back(std::move(*meta));
  }
  for (const vfs::FileMeta& meta : at_start_) by_path_.emplace(meta.path, &meta);
  return at_start_;
}

base::Result<std::vector<vfs::FileMeta>> TransferEntriesStep::plan(RunningOperation& running,
                                                                   OperationOutputs& outputs,
                                                                   const std::vector<vfs::FileMeta>& sources) {
  OperationControl& control = running.control();
  vfs::Vfs& locations = *services_.locations;
  plans_ = plan_sources(locations, *services_.pool, sources_, held_,
                        is_move_ ? std::nullopt : std::optional<std::string>(destination_), held_destination_,
                        control);
  for (std::size_t index = 0; index < sources_.size(); ++index) index_of_.emplace(sources_[index], index);
  // An archive's members are written out at their full size whatever the archive takes: a copy that
  // cannot fit is refused before its first byte, not when the disk is full.
  std::uint64_t from_archives = 0;
  for (std::size_t index = 0; index < sources_.size(); ++index) {
    if (!location::archive_of_location(sources_[index])) continue;
    const std::uint64_t bytes = plans_[index].bytes;
    from_archives = bytes > UINT64_MAX - from_archives ? UINT64_MAX : from_archives + bytes;
  }
  if (from_archives > 0 && !control.is_cancelled()) {
    if (auto space = locations.space_usage(destination_); space && from_archives > space->free) {
      outputs.failed = sources_;
      control.failed.store(sources_.size());
      return base::fail(base::ErrorKind::limit, no_room_message(destination_, from_archives, space->free));
    }
  }
  return sources;
}

ItemOutcome TransferEntriesStep::run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta&) {
  OperationControl& control = running.control();
  vfs::Vfs& locations = *services_.locations;
  const std::string& source = sources_[index];
  bool without_streams = false;
  if (review_) {
    if (auto found = review_->choices.find(source); found != review_->choices.end()) {
      if (found->second == StreamChoice::skip) return ItemSkipped{};
      without_streams = true;
    }
  }
  // A source named twice is planned, held and copied by its first place in the list.
  const std::size_t first = index_of_.at(source);
  const vfs::TransferEnd* end = held_[first] && held_destination_ ? &*held_[first] : nullptr;
  std::optional<base::Error> problem;
  if (auto known = by_path_.find(source); known != by_path_.end()) {
    if (end != nullptr) {
      // `verify_unchanged` of the entry alone, read through the held end, its change told by the text.
      auto now = end->backend->stat(end->path);
      if (!now) {
        problem = std::move(now.error());
      } else if (!operations_support::entries_match(*known->second, *now, operations_support::CompareMode::entry)) {
        problem = base::Error{base::ErrorKind::other, operations_support::change_message(source)};
      }
    } else {
      const operations_support::EntrySnapshot snapshot{*known->second, std::nullopt};
      if (auto same = operations_support::verify_unchanged(snapshot, services_.locations, source, *services_.pool); !same) {
        problem = std::move(same.error());
      }
    }
  } else if (auto unread = unread_.find(source);
             unread != unread_.end() && unread->second.kind != base::ErrorKind::not_found) {
    // A source the start could not read for another cause than its absence (a cut connection) is no
    // missing source: it fails with that cause, and a retry takes it up again.
    problem = unread->second;
  } else {
    problem = base::Error{base::ErrorKind::not_found, source + " is no longer available"};
  }
  (void)vfs::pause_point(control);  // a cancel is noticed by the next source and by the engine
  if (problem) return ItemFailed{std::move(*problem), std::nullopt};
  auto name = end != nullptr ? held_file_name(locations, *end, source) : locations.file_name(source);
  if (!name) {
    lost_name_ = true;
    return RunRefused{std::move(name.error()), {}};
  }
  const SourcePlan& plan = plans_[first];
  EntryRequest request{source, destination_, choice_for(policy_, source, *name), is_move_, without_streams};
  if (plan.record) request.record = &*plan.record;
  request.source_name = &*name;
  if (end != nullptr) {
    request.held_source = end;
    request.held_destination = &*held_destination_;
  }
  // A copy describes what it wrote, so that its undo record's snapshot needs no second walk of the copy.
  vfs::WrittenTree described;
  if (!is_move_) request.written = &described;
  ItemOutcome outcome = transfer_entries(services_, request, control);
  auto* done = std::get_if<ItemDone>(&outcome);
  if (done == nullptr) return outcome;
  const std::string& target = done->outputs.front();
  if (!done->shown_name) {
    if (auto target_name = locations.file_name(target)) done->shown_name = std::move(*target_name);
  }
  if (done->undo) {
    if (!done->undo->empty()) returned_undo_.push_back(std::move(*done->undo));
  } else if (is_move_) {
    moved_.emplace_back(source, target);
  } else {
    created_.push_back(target);
    written_.push_back(std::move(described));
  }
  // The run's undo record is built by `undo_groups`, in its own order: nothing is captured item by item.
  done->undo = UndoGroup{};
  if (plan.partial && !control.is_cancelled()) {
    const std::string folder =
        (end != nullptr ? held_breadcrumb_parent(locations, *end, source) : locations.breadcrumb_parent(source))
            .value_or(source);
    if (partly_read_.insert(folder).second) {
      done->notes.push_back({ItemNote::Kind::warning, partly_read_message(folder), std::nullopt});
    }
  }
  return outcome;
}

std::vector<UndoGroup> TransferEntriesStep::undo_groups(OperationOutputs&) {
  plans_.clear();  // the records are read no more
  if (lost_name_) return {};
  std::vector<UndoGroup> undo =
      capture_created(services_.locations, created_, std::move(written_), *services_.pool);
  for (UndoGroup& group : capture_transferred(services_.locations, moved_, *services_.pool)) {
    undo.push_back(std::move(group));
  }
  for (UndoGroup& group : returned_undo_) undo.push_back(std::move(group));
  return undo;
}

}  // namespace operations
