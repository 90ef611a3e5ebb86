#pragma once
/// The command-level side of a writing operation: its outputs, its undo record and its finishing step, over
/// the one run of operations/run.h (frame, write slot, history). Every writing operation follows the
/// calling order `run_writing_operation` fixes: register under the interface's id, start progress (first
/// event at once), record the run in the history, wait for the write slot, work item by item, finish
/// progress (the final event), finish the record, record undo, release the slot, finish (refresh the
/// touched folders and answer), end the registration. An operation cancelled while queued does no work and
/// finishes with empty outputs. Operations that only read register and pass pause points, without any of
/// the rest.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/binding.h"
#include "commands/outcome.h"
#include "failure/failure.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "operations/run.h"
#include "operations/undo.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "vfs/vfs.h"

namespace commands::workflow {

using operations::count_label;
using operations::kProgressInterval;
using operations::operation_label;
using operations::RunningOperation;
using operations::unix_time_millis;
using operations::WriteSlot;

/// The refusal of a change in a location whose capabilities do not allow writing.
inline constexpr std::string_view kLocationReadOnly = "this location is read-only";

/// What a writing operation produced, collected as it goes.
struct OperationOutputs {
  std::string destination;                  ///< the folder where the outputs go
  std::vector<std::string> refresh_paths;   ///< changed paths whose tabs are refreshed at the end
  bool trash_changed = false;               ///< the Recycle Bin view is refreshed too
  bool refresh_local = false;               ///< every tab of a local folder is refreshed too
  std::vector<std::string> outputs;         ///< every output recorded, in order
  std::vector<std::string> names;           ///< file names of the outputs directly in `destination`
  std::vector<std::string> errors;          ///< one message per failed item
  std::vector<std::string> failed;          ///< the sources a retry would take up again, in order
  std::optional<base::ErrorKind> error_kind;  ///< the kind of the first failure, for the history record
  std::vector<operations::UndoGroup> undo_entries;  ///< the outputs captured for undo
  std::uint64_t output_count = 0;
};

/// Records one created output: its file name when its parent is exactly `destination`, its undo capture
/// when its location has a trash and the capture succeeds, and the output itself. The capture lists a
/// created folder on `pool`, an elastic pool, since a listing may wait on a slow mount.
void record_output(OperationOutputs& outputs, const std::shared_ptr<vfs::Vfs>& location, const std::string& output,
                   runtime::ElasticPool& pool);

/// `push_operation_error` of an item's error with its kind: the first kind stays for the history record.
void push_item_error(OperationOutputs& outputs, std::string_view name, const base::Error& error,
                     const std::string& source);

/// Appends "{name}: {message}" to the errors. The caller also adds one to the block's `failed`.
void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message);

/// The same, and `source` to the sources a retry takes up again.
void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message,
                          const std::string& source);

/// Pushes the outputs' undo groups as one record labelled from the verb: with one output, the verb and its
/// file name in curly quotation marks ("Compress “Photos.zip”"); otherwise the verb, the number of outputs
/// and the plural noun ("Compress 3 folders").
void record_operation_undo(OperationOutputs& outputs, state::Backend& backend, std::string_view verb,
                           std::string_view plural_noun);

/// Takes the outputs' undo groups out and pushes them as one record under `label`; nothing when there were
/// no outputs, or none of them could be captured.
void push_operation_undo(std::string label, OperationOutputs& outputs, state::Backend& backend);

/// What the finishing step hands to the refresh of the touched folders.
struct RefreshRequest {
  std::vector<std::string> refresh_paths;
  bool trash_changed = false;
  bool refresh_local = false;
  std::vector<std::string> names;
  std::vector<std::string> errors;
};

/// The item errors joined by line feeds.
std::string joined_errors(const std::vector<std::string>& errors);

/// The finishing step. When nothing was produced and some items failed, gives the failure whose message is
/// the item errors joined by line feeds, and refreshes nothing. Otherwise calls `refresh(request, backend)`
/// (the refresh-and-reply step, which answers a `Outcome` of the operation's outcome) with the
/// outputs' refresh settings, names and errors (moved out of `outputs`), and gives its result.
template <class Refresh>
auto finish_operation(OperationOutputs& outputs, state::Backend& backend, Refresh&& refresh)
    -> std::invoke_result_t<Refresh&, RefreshRequest, state::Backend&> {
  if (outputs.output_count == 0 && !outputs.errors.empty()) {
    return tl::unexpected(failure::failure_from_message(joined_errors(outputs.errors)));
  }
  RefreshRequest request{std::move(outputs.refresh_paths), outputs.trash_changed, outputs.refresh_local,
                         std::move(outputs.names), std::move(outputs.errors)};
  return refresh(std::move(request), backend);
}

/// The refresh-and-reply step every writing operation ends with: `refresh_after_change` of the request,
/// listing on `pool`.
inline Outcome<OperationOutcome> refresh_after_operation(RefreshRequest request, state::Backend& backend,
                                                               runtime::ElasticPool& pool) {
  return refresh_after_change(request.refresh_paths, request.trash_changed, request.refresh_local,
                              std::move(request.names), std::move(request.errors), backend, pool);
}

/// `refresh_after_operation` on `pool`, as the refresh step `finish_operation` calls; `pool` must outlive it.
inline auto refresh_on(runtime::ElasticPool& pool) {
  return [&pool](RefreshRequest request, state::Backend& backend) {
    return refresh_after_operation(std::move(request), backend, pool);
  };
}

/// The finishing step with the refresh of the touched folders, listing on `pool`.
inline Outcome<OperationOutcome> finish_operation(OperationOutputs& outputs, state::Backend& backend,
                                                        runtime::ElasticPool& pool) {
  return finish_operation(outputs, backend, refresh_on(pool));
}

/// One writing operation as its command starts it.
struct WritingOperation {
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations* operations = nullptr;
  operations::EmitEvent emit;
  std::string op_id;        ///< the interface's "opId"
  std::string label;        ///< `operation_label` of the selection
  std::string undo_verb;    ///< "Compress", "Reduce", …
  std::string undo_noun;    ///< "folders", "images", …
  OperationOutputs outputs; ///< the destination and refresh settings; every list empty
  runtime::ElasticPool* pool = nullptr;  ///< lists the touched folders in the finishing refresh
  operations::OperationHistory* history = nullptr;  ///< where the run is recorded; none records nothing
  operations::RetryStep retry = operations::NoRetryStep{};  ///< what a retry hands the failed sources to
  std::vector<vfs::FileMeta> sources_at_start;               ///< the sources as the command read them
};

/// The history record a writing operation opens: its id, label, destination, the distinct parents of its
/// sources, the sources as read, and its retry step.
operations::OperationRecord opening_record(const WritingOperation& operation, const state::Backend& backend);

/// Finishes `record` from the outputs: the failed sources, the item errors, their first kind, and the
/// status they give.
void finish_record(operations::RecordedRun& record, const OperationOutputs& outputs);

/// Runs a writing change through `operations::RecordedChange` on the backend's write slot: records it under
/// `label`, waits for its turn (given up when `cancel` is raised: the change then rejects as cancelled), and
/// calls `body(RecordedChange&)`, which works, finishes the record and releases the slot before its refresh.
/// A body that answers without finishing the record leaves it "complete", or "failed" with the message of
/// the failure it answers.
template <class Body>
auto run_change(state::Backend& backend, operations::OperationHistory& history, std::string label, Body&& body,
                std::stop_token cancel = {}) -> std::invoke_result_t<Body&, operations::RecordedChange&> {
  auto change = operations::RecordedChange::begin(history, backend.write_slot, std::move(label), std::move(cancel));
  if (!change) return failure::reject(std::move(change.error()));
  if (!change->has_turn()) return failure::reject(base::cancelled().value());
  auto result = body(*change);
  if (result) {
    change->finish(1, {}, std::nullopt);
  } else {
    change->fail(result.error().message, std::nullopt);
  }
  return result;
}

/// Runs `operation` in the calling order above. `work(RunningOperation&, OperationOutputs&)` does the items
/// once the slot is held: for each it stops when the block is cancelled, sets the current item, passes pause
/// points, updates the counters and calls `record_output` or `push_operation_error`. A refused registration
/// gives the failure of its message; otherwise the result is `finish_operation`'s. The slot is released
/// before the finishing step's refresh, then the registration ends, also when `work` throws.
template <class Work, class Refresh>
auto run_writing_operation(WritingOperation operation, Work&& work, Refresh&& refresh)
    -> std::invoke_result_t<Refresh&, RefreshRequest, state::Backend&> {
  state::Backend& backend = *operation.backend;
  auto started = operations::start_operation(*operation.operations, operation.op_id, operation.emit,
                                             backend.write_slot, operation.backend, operation.label);
  if (!started) return failure::reject(std::move(started.error()));
  RunningOperation& running = *started;
  auto record = operations::RecordedRun::open(operation.history, opening_record(operation, backend),
                                              running.control_share());
  if (!record) return failure::reject(std::move(record.error()));
  OperationOutputs outputs = std::move(operation.outputs);
  std::optional<WriteSlot> slot = running.take_turn();
  record->running();
  if (slot) work(running, outputs);
  finish_record(*record, outputs);
  running.finish_progress();
  record_operation_undo(outputs, backend, operation.undo_verb, operation.undo_noun);
  slot.reset();
  return finish_operation(outputs, backend, refresh);
}

/// `run_writing_operation` ending with the refresh of the touched folders, listing on the operation's pool.
template <class Work>
Outcome<OperationOutcome> run_writing_operation(WritingOperation operation, Work&& work) {
  runtime::ElasticPool& pool = *operation.pool;
  return run_writing_operation(std::move(operation), std::forward<Work>(work), refresh_on(pool));
}

}  // namespace commands::workflow
