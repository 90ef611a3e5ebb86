// The transfer commands: each checks its arguments, builds the sources and the destination, runs the
// transfer and answers with the refresh of what it touched.
#include <algorithm>
#include <unordered_set>
#include <variant>

#include "commands/analysis_commands.h"
#include "commands/archives_commands.h"
#include "commands/arguments.h"
#include "commands/images_commands.h"
#include "commands/outcome.h"
#include "commands/pdf_commands.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "commands/transfers.h"
#include "operations/run.h"
#include "operations/transfer_run.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "router/connect.h"
#include "router/router.h"
#include "router/transfer_targets.h"
#include "state/undo_history.h"
#include "transfer/write_journal.h"

namespace commands::transfers {
namespace {

using operations::ActiveOperations;
using operations::EventSink;
using operations::OperationHistory;

/// The state a run takes, as the commands are handed it.
struct RunStates {
  // The backend is held by a shared handle because the services built from it keep it. The other
  // members are borrowed pointers, which must stay valid until the run has returned.
  std::shared_ptr<state::Backend> backend;
  ActiveOperations* operations;
  OperationHistory* history;
  EventSink* sink;
  runtime::ElasticPool* pool;

  // Builds a new set of services on each call. The emit function is copied out of the sink, while
  // the operations, the history and the pool stay borrowed.
  operations::TransferServices services() const {
    return transfer_services(backend, operations, history, sink->emit, *pool);
  }
};

/// The common end: the run, the changed paths, the refresh and its outcome.
Outcome<JsonText> run_and_refresh(const RunStates& states, operations::TransferPolicy policy,
                                        const std::string& op_id, const std::vector<std::string>& sources,
                                        const std::string& destination, bool is_move) {
  // An error here means the run as a whole was refused, and there is nothing to refresh. Entries
  // that failed one by one are listed in `result->errors` instead and continue through the
  // refresh, so a partly successful transfer still answers with an outcome.
  auto result = run_transfer_command(policy, states.services(), op_id, sources, destination, is_move);
  if (!result) return tl::unexpected(std::move(result.error()));
  // Must come before the refresh, which takes `result->names` by move; the changed places are
  // worked out from those names.
  router::TransferTargets targets =
      router::transfer_sources(*states.backend->router, is_move, sources, destination, result->names);
  auto outcome = refresh_after_change(targets.targets, targets.replace, /*refresh_local=*/false,
                                      std::move(result->names), std::move(result->errors), *states.backend,
                                      *states.pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  // The refresh is not given the notes or the error kinds, so they are put on its outcome
  // afterwards; without these two lines the reply would lose them.
  outcome->notes = std::move(result->notes);
  outcome->error_kinds = std::move(result->error_kinds);
  return JsonText{operation_outcome_reply(*outcome)};
}

/// The folder a transfer writes into, as the window sent it (`Router::destination_folder`).
Outcome<std::string> destination_of(router::Router& locations, const std::string& text) {
  auto location = locations.destination_folder(text);
  if (!location) return failure::reject(std::move(location.error()));
  return std::move(*location);
}

// Keeps the order and any repeats of the entries. A caller that needs each path once has to remove
// repeats itself, as duplicating does.
std::vector<std::string> paths_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> paths;
  for (const vfs::FileMeta& entry : entries) paths.push_back(entry.path);
  return paths;
}

JsonText report_reply(const ConflictReport& report) {
  base::JsonWriter out;
  serialize_conflict_report(out, report);
  return JsonText{out.take()};
}

/// A retry of `record` refused before it ran: failed, with `record`'s sources, destination and step, so
/// that it can be retried in turn.
operations::OperationRecord refused_retry_record(const operations::OperationRecord& record,
                                                 const std::vector<std::string>& sources, const std::string& op_id,
                                                 const base::Error& error) {
  operations::OperationRecord refused;
  refused.id = op_id;
  refused.label = record.label;
  refused.status = operations::OperationStatus::failed;
  refused.destination = record.destination;
  refused.source_locations = record.source_locations;
  // Every source of the refused retry counts as failed, since none of them ran. A later retry
  // reads its work from this list.
  refused.failed = sources;
  // One message and one kind stand for the refusal as a whole, not one per source; the two lists
  // keep the same length.
  refused.errors = {error.message};
  refused.error_kinds = {error.kind};
  refused.error_kind = error.kind;
  // The metadata from the original start is carried on, so a later retry still compares the
  // sources with what the first run saw, not with their state at this refusal.
  refused.sources_at_start = record.sources_at_start;
  refused.policy = record.policy;
  refused.is_move = record.is_move;
  // The step decides which branch of "retry_operation" runs, so the copy is retried as the same
  // kind of work.
  refused.retry = record.retry;
  refused.started = operations::unix_time_millis();
  // The finish time has to be set: "retry_operation" treats a record without one as still running
  // and would turn the retry away. Nothing ran, so start and finish are the same moment.
  refused.finished = refused.started;
  return refused;
}

/// The failed sources of a finished record that may run again, each as the retry reads it: one read when the
/// run started must be unchanged since; one the start could not read (its server was cut off then) is read
/// now, and one that cannot be read now refuses the retry with that read's error and kind.
Outcome<std::vector<vfs::FileMeta>> retry_sources(const operations::OperationRecord& record,
                                                  const std::shared_ptr<vfs::Vfs>& locations,
                                                  runtime::ElasticPool& pool) {
  // All or nothing: the first source that changed or cannot be read ends the call, and the sources
  // collected so far are dropped. A record without failed entries gives an empty list, which the
  // caller has to handle.
  std::vector<vfs::FileMeta> sources;
  for (const std::string& entry : record.failed) {
    auto at_start = std::find_if(record.sources_at_start.begin(), record.sources_at_start.end(),
                                 [&entry](const vfs::FileMeta& meta) { return meta.path == entry; });
    // Picks between the two cases. If a and b failed but the start recorded only a, then a is
    // compared with its recorded metadata, while b has nothing to be compared with and is read
    // now.
    if (at_start == record.sources_at_start.end()) {
      auto now = locations->stat(entry);
      if (!now) return failure::reject(std::move(now.error()));
      now->path = entry;  // the record's text, which the run and its retry step name the source by
      sources.push_back(std::move(*now));
      continue;
    }
    if (auto same = operations_support::verify_unchanged({*at_start, std::nullopt}, locations, entry, pool); !same) {
      return failure::reject(std::move(same.error()));
    }
    // The recorded metadata is returned rather than a new read; the check above has just confirmed
    // that it still holds.
    sources.push_back(*at_start);
  }
  return sources;
}

}  // namespace

// Gathers what a transfer run needs from the backend and the caller. The router and the backend
// are shared, so they stay alive with the services. `operations`, `history` and `pool` are plain
// pointers, whose objects the caller must keep alive for as long as the services are used.
operations::TransferServices transfer_services(const std::shared_ptr<state::Backend>& backend,
                                               operations::ActiveOperations* operations,
                                               operations::OperationHistory* history, operations::EmitEvent emit,
                                               runtime::ElasticPool& pool) {
  operations::TransferServices services;
  services.locations = backend->router;
  services.pool = &pool;
  // Captures the backend handle by value, so the callback can still reach the undo history after
  // the caller has let go of its own handle.
  services.push_undo = [backend](std::string label, std::vector<operations::UndoGroup> groups) {
    state::push_undo(*backend, std::move(label), std::move(groups));
  };
  services.operations = operations;
  services.history = history;
  services.emit = std::move(emit);
  // A raw pointer into the backend. The `owner` handle set on the next line keeps the backend, and
  // with it this slot, alive while the services exist; do not set one without the other.
  services.write_slot = &backend->write_slot;
  services.owner = backend;
  // The journal is optional. Without one, `note_writing` is left unset, so code that uses the
  // services must test it before calling. With one, the callback holds its own handle to the
  // journal.
  if (std::shared_ptr<transfer::WriteJournal> journal = backend->write_journal) {
    services.note_writing = [journal](const std::string& destination, const std::vector<std::string>& names)
        -> base::Result<std::unique_ptr<operations_support::StagingJournal::Note>> {
      /// The journal's line, held as long as the run writes.
      struct Writing final : operations_support::StagingJournal::Note {
        // Adapts the journal's own note to the interface the run knows. The note is a member, so
        // it is released when the run drops the pointer it was given.
        explicit Writing(transfer::WritingNote held) : note(std::move(held)) {}
        transfer::WritingNote note;
      };
      // A journal that cannot take the note gives the run an error, so the run learns that its
      // writing was not recorded.
      auto noted = journal->note_writing(destination, names);
      if (!noted) return base::fail(std::move(noted.error()));
      return std::unique_ptr<operations_support::StagingJournal::Note>(std::make_unique<Writing>(std::move(*noted)));
    };
  }
  return services;
}

// Runs the transfer and translates its result from the types of the operations layer to those of
// the command layer. Only a refusal of the whole run becomes a failure; errors of single entries
// travel inside the result.
Outcome<TransferResult> run_transfer_command(const operations::TransferPolicy& policy,
                                             const operations::TransferServices& services, const std::string& op_id,
                                             const std::vector<std::string>& sources,
                                             const std::string& destination, bool is_move) {
  auto run = operations::run_transfer(policy, services, op_id, sources, destination, is_move);
  if (!run) return failure::reject(std::move(run.error()));
  // Filled by position: names, errors, notes, failed sources, error kinds. The notes start empty
  // and are added by the loop below, so a field added to `TransferResult` in between would shift
  // the values.
  TransferResult result{std::move(run->names), std::move(run->errors), {}, std::move(run->failed),
                        std::move(run->error_kinds)};
  // Two kinds are told apart: cancelled stays cancelled, and whatever else the run notes becomes
  // `merge_preserved`. A kind added to `TransferNoteKind` would also be reported as that until it
  // gets its own case here.
  for (operations::TransferNote& note : run->notes) {
    const NoteKind kind =
        note.kind == operations::TransferNoteKind::cancelled ? NoteKind::cancelled : NoteKind::merge_preserved;
    result.notes.push_back({kind, std::move(note.message)});
  }
  return result;
}

// The runner is moved into a shared handle that the conflict and volume rows keep. The rows that
// change files use `pool` instead, through a pointer, so the pool must outlive the returned rows.
std::vector<CommandRow> transfer_commands(TaskRunner blocking, runtime::ElasticPool& pool) {
  auto shared = std::make_shared<TaskRunner>(std::move(blocking));
  runtime::ElasticPool* walks = &pool;
  // Bundles what a call was handed into one value. It stores addresses of the call's state
  // objects, so the bundle is made and used up within a single command.
  auto run_states = [walks](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                            OperationHistory& history, EventSink& sink) {
    return RunStates{std::move(backend), &operations, &history, &sink, walks};
  };
  std::vector<CommandRow> rows;

  // Resolves the names, then the destination, then makes sure that it is a folder, and starts the
  // run last. A selection that cannot be resolved is answered directly, without an entry in the
  // history; refusals that concern the destination go through `refuse_run`.
  rows.push_back({"transfer_items", RunKind::task,
                  bind_command([run_states](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                                            OperationHistory& history, EventSink& sink, PaneSide pane,
                                            std::string tab_id, std::vector<std::string> names,
                                            std::string dest_path, bool is_move, operations::TransferPolicy policy,
                                            std::string op_id) -> Outcome<JsonText> {
                    auto selection = resolve_selection(*backend, pane, tab_id, names);
                    if (!selection) return tl::unexpected(std::move(selection.error()));
                    // This reference stays good after `backend` is moved into the run states
                    // below, because those hold the same backend. The other arguments of that call
                    // must not use `backend` itself, as C++ does not fix the order in which
                    // arguments are evaluated.
                    router::Router& locations = *backend->router;
                    // A destination that refuses the transfer before its run starts is recorded as the
                    // run's refusal.
                    auto refused = [&](failure::Failure failure) {
                      // Uses the destination text as it was sent, because a refusal can come
                      // before there is a resolved one. The lambda borrows the command's locals
                      // and is called only inside it.
                      return refuse_run(&history, op_id,
                                        operations::operation_label(is_move ? "Moving" : "Copying", names, "items"),
                                        dest_path, std::move(failure));
                    };
                    auto destination = destination_of(locations, dest_path);
                    if (!destination) return refused(std::move(destination.error()));
                    auto folder = locations.is_folder(*destination);
                    if (!folder) return refused(failure::failure_from_error(std::move(folder.error())));
                    // The folder check has two bad ends: the question itself can fail, which is
                    // handled above, or the answer can be no. For a file /a/b.txt the second gives
                    // "/a/b.txt is not a folder".
                    if (!*folder) {
                      return refused(failure::failure_from_error(
                          {base::ErrorKind::invalid_input, *destination + " is not a folder"}));
                    }
                    return run_and_refresh(run_states(std::move(backend), operations, history, sink),
                                           std::move(policy), op_id, paths_of(selection->entries), *destination,
                                           is_move);
                  },
                  shared_state<state::Backend>(), state<ActiveOperations>(),
                  state<OperationHistory>(), state<EventSink>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"), text("destPath"), operation("operation"), policy("policy"),
                  text("opId"))});

  // The sources come as paths from another program, not as names in a tab, so `dropped_sources`
  // takes the place of the selection. Refusals before the run are returned directly and not passed
  // to `refuse_run`.
  rows.push_back({"external_transfer", RunKind::task,
                  bind_command([run_states](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                                            OperationHistory& history, EventSink& sink,
                                            std::vector<std::string> paths, std::string destination_text,
                                            operations::TransferPolicy policy,
                                            std::string op_id) -> Outcome<JsonText> {
                    router::Router& locations = *backend->router;
                    auto sources = dropped_sources(locations, paths);
                    if (!sources) return tl::unexpected(std::move(sources.error()));
                    auto destination = destination_of(locations, destination_text);
                    if (!destination) return tl::unexpected(std::move(destination.error()));
                    // A drop from another program is always a copy.
                    return run_and_refresh(run_states(std::move(backend), operations, history, sink),
                                           std::move(policy), op_id, *sources, *destination, /*is_move=*/false);
                  },
                  shared_state<state::Backend>(), state<ActiveOperations>(),
                  state<OperationHistory>(), state<EventSink>(), text_list("paths"),
                  text("destination"), policy("policy"), text("opId"))});

  // A copy whose destination is the folder the items are already in. The checks run in a fixed
  // order, and the first that fails decides the message: an empty selection in a read-only folder
  // is refused as read-only.
  rows.push_back({"duplicate_items", RunKind::task,
                  bind_command([run_states](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                                            OperationHistory& history, EventSink& sink, PaneSide pane,
                                            std::string tab_id, std::vector<std::string> names,
                                            std::string op_id) -> Outcome<JsonText> {
                    auto selection = resolve_selection(*backend, pane, tab_id, names);
                    if (!selection) return tl::unexpected(std::move(selection.error()));
                    router::Router& locations = *backend->router;
                    // Refers into `selection`, which therefore has to stay in place until the run
                    // below has returned.
                    const std::string& folder = selection->location;
                    // What refuses the copy before its run starts is recorded as the run's refusal.
                    auto refused = [&](base::Error error) {
                      return refuse_run(&history, op_id, operations::operation_label("Copying", names, "items"),
                                        folder, failure::failure_from_error(std::move(error)));
                    };
                    if (!locations.capabilities(folder).write) return refused(operations::location_read_only());
                    if (selection->entries.empty()) {
                      return refused({base::ErrorKind::invalid_input, "Select files or folders to duplicate"});
                    }
                    for (const vfs::FileMeta& entry : selection->entries) {
                      // A tab can list items from other folders, as search results do. With the
                      // tab at /a, an entry /a/b/x has the parent /a/b and is refused, since its
                      // copy would land in /a and not beside it. One such entry refuses the whole
                      // request.
                      if (locations.breadcrumb_parent(entry.path) != folder) {
                        return refused(
                            {base::ErrorKind::unsupported, "Open the containing folder to duplicate these items"});
                      }
                    }
                    for (const vfs::Place& place : locations.places()) {
                      // Covers the trash folder itself and anything below it, for each place of
                      // kind "trash" that the router lists.
                      if (place.kind == "trash" && (folder == place.path || locations.is_same_or_inside(folder, place.path))) {
                        return refused(
                            {base::ErrorKind::unsupported, "Restore items from Trash before duplicating them"});
                      }
                    }
                    std::vector<std::string> sources;
                    // `resolve_selection` repeats an entry for a repeated name. Here each source
                    // must appear once, or the names x and x would ask for two copies of x. The
                    // order of first appearance is kept.
                    std::unordered_set<std::string> seen;
                    for (const vfs::FileMeta& entry : selection->entries) {
                      if (seen.insert(entry.path).second) sources.push_back(entry.path);
                    }
                    // Each source already lies in the destination, so each one conflicts with
                    // itself. `keep_both` settles that without asking and leaves the original in
                    // place, which is why this command takes no policy argument.
                    return run_and_refresh(run_states(std::move(backend), operations, history, sink),
                                           operations::TransferPolicy{operations::ConflictChoice::keep_both}, op_id,
                                           sources, folder, /*is_move=*/false);
                  },
                  shared_state<state::Backend>(), state<ActiveOperations>(),
                  state<OperationHistory>(), state<EventSink>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"), text("opId"))});

  // Runs the failed part of an earlier operation again, as a new operation under `op_id`; `id`
  // only serves to look up the old record. The steps depend on each other: lost servers are
  // reconnected, then the sources are checked, and then the kind of step stored in the record
  // selects the code that does the work.
  rows.push_back({"retry_operation", RunKind::task,
                  bind_command([run_states, walks](std::shared_ptr<state::Backend> backend,
                                                   ActiveOperations& operations, OperationHistory& history,
                                                   EventSink& sink, std::string id,
                                                   std::string op_id) -> Outcome<JsonText> {
                    // Three cases: the history could not be searched, it has no such record, or it
                    // has one. `record` refers into what `found` holds, so `found` must live until
                    // the command ends.
                    auto found = history.find(id);
                    if (!found) return failure::reject(std::move(found.error()));
                    if (!*found) return failure::reject(base::ErrorKind::not_found, "Operation expired");
                    const operations::OperationRecord& record = **found;
                    if (!record.finished) return failure::reject(base::ErrorKind::invalid_input, "Operation is still running");
                    // A server whose connection was cut during the run is connected again first, so a
                    // retry once it is back works as the first run would have.
                    std::vector<std::string> servers = record.failed;
                    // The destination is added because the lost server may be on either side of
                    // the transfer.
                    servers.push_back(record.destination);
                    router::reconnect_lost(*backend->router, servers);
                    // Has to follow the reconnection, since it reads the sources. Nothing is taken
                    // back from `reconnect_lost`; a source that still cannot be read is refused
                    // here.
                    auto metas = retry_sources(record, backend->router, *walks);
                    if (!metas) return tl::unexpected(std::move(metas.error()));
                    // Happens when the record lists no failed entries, for example after a run in
                    // which everything succeeded.
                    if (metas->empty()) return failure::reject(base::ErrorKind::not_found, "No failed entries to retry");
                    const std::vector<std::string> sources = paths_of(*metas);
                    if (std::holds_alternative<operations::TransferStep>(record.retry)) {
                      // A partial upload these sources left under its final name goes first, and only
                      // while it is unchanged; anything else there refuses the retry.
                      if (std::shared_ptr<transfer::UploadJournal> uploads = transfer::upload_journal()) {
                        // Must come before the new run, which would otherwise meet the earlier
                        // partial file as a conflict under the final name.
                        if (auto back = uploads->take_back(*backend->router, sources); !back) {
                          // The history keeps the refusal as a failed run of its own, which a later
                          // retry takes up once the kept file is out of the way.
                          (void)history.append(refused_retry_record(record, sources, op_id, back.error()));
                          // The error is moved only now, because the record above still copies its
                          // message and kind.
                          return failure::reject(std::move(back.error()));
                        }
                      }
                      // Repeats the transfer with the recorded policy, destination and direction,
                      // but with the failed sources alone: if 2 of 10 failed, 2 are run.
                      return run_and_refresh(run_states(std::move(backend), operations, history, sink),
                                             record.policy, op_id, sources, record.destination, record.is_move);
                    }
                    // Each branch from here on moves `backend` into its services and returns, so
                    // the move happens once on any path. A new branch must return as well, or the
                    // next one would receive an empty handle.
                    if (const auto* sync = std::get_if<operations::SyncRetryStep>(&record.retry)) {
                      const AnalysisServices services{std::move(backend), &operations, sink.emit, walks, &history};
                      auto outcome = retry_sync(services, *sync, *metas, op_id);
                      if (!outcome) return tl::unexpected(std::move(outcome.error()));
                      return JsonText{operation_outcome_reply(*outcome)};
                    }
                    if (const auto* images = std::get_if<operations::ImageReductionStep>(&record.retry)) {
                      const ImageServices services{std::move(backend), &operations, sink.emit, walks, &history};
                      auto reply = retry_image_reduction(services, *images, *metas, op_id);
                      if (!reply) return tl::unexpected(std::move(reply.error()));
                      // The answer carries just the outcome part of the reply, so this retry has
                      // the same form of answer as the other kinds.
                      return JsonText{operation_outcome_reply(reply->outcome)};
                    }
                    if (const auto* pdfs = std::get_if<operations::PdfReductionStep>(&record.retry)) {
                      // PDF reductions take the same services type as image reductions; the step
                      // and the function called are what differ.
                      const ImageServices services{std::move(backend), &operations, sink.emit, walks, &history};
                      auto reply = retry_pdf_reduction(services, *pdfs, *metas, op_id);
                      if (!reply) return tl::unexpected(std::move(reply.error()));
                      return JsonText{operation_outcome_reply(reply->outcome)};
                    }
                    // Whatever step was not matched above ends here and is passed on whole. A new
                    // kind of step needs its own branch before this line, or it is handed to the
                    // archive code.
                    const ArchiveServices services{std::move(backend), &operations, sink.emit, walks, &history};
                    auto outcome = retry_archive_step(services, record.retry, *metas, op_id);
                    if (!outcome) return tl::unexpected(std::move(outcome.error()));
                    return JsonText{operation_outcome_reply(*outcome)};
                  },
                  shared_state<state::Backend>(), state<ActiveOperations>(),
                  state<OperationHistory>(), state<EventSink>(), text("id"), text("opId"))});

  // Takes the same selection, destination and direction as "transfer_items" and resolves them with
  // the same helpers, so the report is about the paths that transfer would use. It has no
  // operation id and writes nothing to the history.
  rows.push_back({"transfer_conflicts", RunKind::task,
                  bind_command([shared](state::Backend& backend, PaneSide pane, std::string tab_id,
                                        std::vector<std::string> names, std::string dest_path,
                                        bool is_move) -> Outcome<JsonText> {
                    auto selection = resolve_selection(backend, pane, tab_id, names);
                    if (!selection) return tl::unexpected(std::move(selection.error()));
                    auto destination = destination_of(*backend.router, dest_path);
                    if (!destination) return tl::unexpected(std::move(destination.error()));
                    // The scan gets the blocking runner from the shared handle, not the listing
                    // pool that the runs use.
                    auto report = scan_conflicts(*backend.router, *shared, *destination,
                                                 paths_of(selection->entries), is_move);
                    if (!report) return tl::unexpected(std::move(report.error()));
                    return report_reply(*report);
                  },
                  state<state::Backend>(), pane("paneId"), text("tabId"), text_list("fileNames"),
                  text("destPath"), operation("operation"))});

  // The counterpart of "external_transfer": the same two helpers read the paths and the
  // destination, and the direction is fixed to a copy because that command copies too.
  rows.push_back({"external_conflicts", RunKind::task,
                  bind_command([shared](state::Backend& backend, std::vector<std::string> paths,
                                        std::string destination_text) -> Outcome<JsonText> {
                    auto sources = dropped_sources(*backend.router, paths);
                    if (!sources) return tl::unexpected(std::move(sources.error()));
                    auto destination = destination_of(*backend.router, destination_text);
                    if (!destination) return tl::unexpected(std::move(destination.error()));
                    auto report = scan_conflicts(*backend.router, *shared, *destination, std::move(*sources),
                                                 /*is_move=*/false);
                    if (!report) return tl::unexpected(std::move(report.error()));
                    return report_reply(*report);
                  },
                  state<state::Backend>(), text_list("paths"), text("destination"))});

  // Passes both texts on as they were sent, without resolving them through the router, and needs
  // no state from the backend.
  rows.push_back({"same_volume", RunKind::task,
                  bind_command([shared](std::string source_dir, std::string dest_path) {
                    return same_volume(*shared, source_dir, dest_path);
                  }, text("sourceDir"), text("destPath"))});
  return rows;
}

}  // namespace commands::transfers
