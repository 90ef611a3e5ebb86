#pragma once
/// The engine every writing operation runs on: its label, its progress events while it runs, its turn at the
/// single write slot, the outputs and item errors it collects, its undo record and its finishing step.
///
/// A writing operation follows one calling order, which `run_writing_operation` fixes: register under the
/// interface's id, start progress (first event at once), wait for the write slot, work item by item, finish
/// progress (the final event), record undo, finish (refresh the touched folders and answer), release the
/// slot, end the registration. An operation cancelled while queued does no work and finishes with empty
/// outputs. Operations that only read register and pass pause points, without any of the rest.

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
#include "operations/undo.h"
#include "runtime/fifo_lock.h"
#include "runtime/poison_lock.h"
#include "runtime/pool.h"
#include "runtime/timer.h"
#include "state/backend.h"
#include "vfs/vfs.h"

namespace commands::workflow {

/// How often a running operation reports its progress.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

/// The refusal of a change in a location whose capabilities do not allow writing.
inline constexpr std::string_view kLocationReadOnly = "this location is read-only";

/// The text shown for an operation: for one item, the verb and its name in curly quotation marks
/// ("Compressing “Photos”"); otherwise the verb, the count and the plural noun ("Compressing 3 folders",
/// also "Compressing 0 folders").
std::string operation_label(std::string_view verb, std::span<const std::string> items, std::string_view plural_noun);

/// The system time in whole milliseconds since 1970-01-01 UTC; 0 for a time before 1970.
std::uint64_t unix_time_millis();
std::uint64_t unix_time_millis(std::chrono::system_clock::time_point now);

/// What a writing operation holds from the start of its progress to its end: its registration, the ticker
/// that sends an event every 200 ms, the emitter slot and the backend whose write slot it waits for.
/// Ending it sends the final event when `finish_progress` has not, then ends the registration (the block is
/// cancelled and the id leaves the registry).
class RunningOperation {
 public:
  RunningOperation(RunningOperation&&) = default;
  RunningOperation& operator=(RunningOperation&&) = delete;
  ~RunningOperation();

  /// Stops the ticker and sends the final event (`finished` true) exactly once; later calls do nothing.
  /// A tick already past its sleep finds the slot empty and sends nothing, so no event carries the id after
  /// the final one.
  void finish_progress();

  const std::string& id() const { return registration_.id(); }
  operations::OperationControl& control() const { return *registration_.control(); }
  state::Backend& backend() const { return *backend_; }

 private:
  friend RunningOperation start_operation_progress(const operations::EmitEvent&, std::shared_ptr<state::Backend>,
                                                   operations::OperationRegistration, std::string);
  /// The emitter, present until the final event has been sent.
  struct EmitterSlot {
    runtime::PoisonLock lock;
    std::optional<operations::ProgressEmitter> emitter;
  };

  RunningOperation(operations::OperationRegistration registration, runtime::Timer ticker,
                   std::shared_ptr<EmitterSlot> slot, std::shared_ptr<state::Backend> backend);

  operations::OperationRegistration registration_;
  runtime::Timer ticker_;
  std::shared_ptr<EmitterSlot> slot_;
  std::shared_ptr<state::Backend> backend_;
};

/// Sends the first event at once, then one every 200 ms until the operation finishes. Events go through
/// `emit`, which must return at once; a failed send is ignored.
RunningOperation start_operation_progress(const operations::EmitEvent& emit, std::shared_ptr<state::Backend> backend,
                                          operations::OperationRegistration registration, std::string label);

/// The held write slot; released when destroyed or `unlock()`ed.
using WriteSlot = runtime::FifoLock::Guard;

/// The one way every writer takes the backend's write slot: queues behind every writer that asked before
/// and gives the held slot, or none as soon as `cancel` is raised (a cancel wins a turn that comes at the
/// same moment; a writer that gives up takes no turn from those behind it). A command without an operation
/// id (create, link, delete, trash, restore, rename, permissions, undo) has nothing that cancels it and
/// passes an empty token. Every writer releases the slot once its changes are made, before the refresh
/// listing that builds its answer, so a slow listing never holds up the next writer.
[[nodiscard]] std::optional<WriteSlot> wait_for_turn(state::Backend& backend, std::stop_token cancel);

/// `wait_for_turn` for a registered operation: `queued` is set while it waits (and cleared on every way
/// out), the operation's cancel gives up the wait, and a slot won by an operation already cancelled is
/// released at once.
[[nodiscard]] std::optional<WriteSlot> wait_for_turn(operations::OperationControl& control, state::Backend& backend);
[[nodiscard]] std::optional<WriteSlot> wait_for_turn(RunningOperation& operation);

/// What a writing operation produced, collected as it goes.
struct OperationOutputs {
  std::string destination;                  ///< the folder where the outputs go
  std::vector<std::string> refresh_paths;   ///< changed paths whose tabs are refreshed at the end
  bool trash_changed = false;               ///< the Recycle Bin view is refreshed too
  bool refresh_local = false;               ///< every tab of a local folder is refreshed too
  std::vector<std::string> outputs;         ///< every output recorded, in order
  std::vector<std::string> names;           ///< file names of the outputs directly in `destination`
  std::vector<std::string> errors;          ///< one message per failed item
  std::vector<operations::UndoGroup> undo_entries;  ///< the outputs captured for undo
  std::uint64_t output_count = 0;
};

/// Records one created output: its file name when its parent is exactly `destination`, its undo capture
/// when its location has a trash and the capture succeeds, and the output itself. The capture lists a
/// created folder on `pool`, an elastic pool, since a listing may wait on a slow mount.
void record_output(OperationOutputs& outputs, const std::shared_ptr<vfs::Vfs>& location, const std::string& output,
                   runtime::ElasticPool& pool);

/// Appends "{name}: {message}" to the errors. The caller also adds one to the block's `failed`.
void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message);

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
};

/// Runs `operation` in the calling order above. `work(RunningOperation&, OperationOutputs&)` does the items
/// once the slot is held: for each it stops when the block is cancelled, sets the current item, passes pause
/// points, updates the counters and calls `record_output` or `push_operation_error`. A refused registration
/// gives the failure of its message; otherwise the result is `finish_operation`'s. The slot is released
/// before the finishing step's refresh, then the registration ends, also when `work` throws.
template <class Work, class Refresh>
auto run_writing_operation(WritingOperation operation, Work&& work, Refresh&& refresh)
    -> std::invoke_result_t<Refresh&, RefreshRequest, state::Backend&> {
  auto registration = operation.operations->register_operation(operation.op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  state::Backend& backend = *operation.backend;
  RunningOperation running =
      start_operation_progress(operation.emit, operation.backend, std::move(*registration), operation.label);
  OperationOutputs outputs = std::move(operation.outputs);
  std::optional<WriteSlot> slot = wait_for_turn(running);
  if (slot) work(running, outputs);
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
