/*
 * Carries a writing operation from its first progress event to its undo record.
 * `start_operation_progress` sends an event at once and starts a timer for the following ones; the
 * `RunningOperation` it returns sends the finished one when it ends. `wait_for_turn` then obtains
 * the write slot, or none if cancelled. While the operation works, its results gather in an
 * `OperationOutputs`, which must be filled before the undo record is pushed from it. The timer and
 * the operation share one emitter, guarded by the lock of its slot.
 */
#include "commands/workflow.h"

#include "router/router.h"

namespace commands::workflow {
namespace {

// With the verb "Copy" and the noun "items", a count of 1 and the name "a.txt" give Copy “a.txt”,
// and a count of 3 gives "Copy 3 items". The name is ignored for any count but 1.
std::string label_text(std::string_view verb, std::uint64_t count, std::string_view only_name,
                       std::string_view plural_noun) {
  std::string text(verb);
  if (count == 1) {
    text.append(" \u201C").append(only_name).append("\u201D");
  } else {
    text.append(" ").append(std::to_string(count)).append(" ").append(plural_noun);
  }
  return text;
}

/// Clears the block's `queued` flag however the wait ends.
class QueuedMark {
 public:
  explicit QueuedMark(operations::OperationControl& control) : control_(control) { control_.queued.store(true); }
  // A copy would clear the flag at its own end while the wait it marks still goes on.
  QueuedMark(const QueuedMark&) = delete;
  QueuedMark& operator=(const QueuedMark&) = delete;
  ~QueuedMark() { control_.queued.store(false); }

 private:
  operations::OperationControl& control_;
};

}  // namespace

std::string operation_label(std::string_view verb, std::span<const std::string> items, std::string_view plural_noun) {
  // The front item is read only when there is exactly one, so an empty span is allowed and is
  // labelled with a count of 0.
  return label_text(verb, items.size(), items.size() == 1 ? std::string_view(items.front()) : std::string_view(),
                    plural_noun);
}

std::uint64_t unix_time_millis() { return unix_time_millis(std::chrono::system_clock::now()); }

std::uint64_t unix_time_millis(std::chrono::system_clock::time_point now) {
  auto since_epoch = now.time_since_epoch();
  // A clock set before 1970 gives 0, because a negative count would wrap to a huge number in the
  // unsigned cast.
  if (since_epoch < decltype(since_epoch)::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

RunningOperation::RunningOperation(operations::OperationRegistration registration, runtime::Timer ticker,
                                   std::shared_ptr<EmitterSlot> slot, std::shared_ptr<state::Backend> backend)
    : registration_(std::move(registration)),
      ticker_(std::move(ticker)),
      slot_(std::move(slot)),
      backend_(std::move(backend)) {}

// Sends the finished event on every way out, early returns and exceptions included, unless it was
// already sent.
RunningOperation::~RunningOperation() { finish_progress(); }

void RunningOperation::finish_progress() {
  if (!slot_) return;  // moved from
  // Not joined here: a tick in progress holds the slot's lock at most for one send, and finds it empty after.
  ticker_.cancel();
  auto guard = slot_->lock.lock();
  if (guard.poisoned()) return;
  // Taking the emitter out under the lock makes a second call send nothing, and keeps a late tick
  // from sending an unfinished event after the finished one.
  std::optional<operations::ProgressEmitter> emitter = std::exchange(slot_->emitter, std::nullopt);
  if (emitter) operations::emit_operation_progress(*emitter, /*finished=*/true);
}

RunningOperation start_operation_progress(const operations::EmitEvent& emit, std::shared_ptr<state::Backend> backend,
                                          operations::OperationRegistration registration, std::string label) {
  // The id and the control must be read here, since `registration` is moved into the result at the
  // end.
  operations::ProgressEmitter emitter{emit, registration.id(), std::move(label), registration.control()};
  operations::emit_operation_progress(emitter, /*finished=*/false);
  auto slot = std::make_shared<RunningOperation::EmitterSlot>();
  slot->emitter = std::move(emitter);
  // The tick holds the slot by shared ownership and not the `RunningOperation`, so that object can
  // be moved while the timer runs.
  runtime::Timer ticker = runtime::Timer::every(kProgressInterval, [slot] {
    auto guard = slot->lock.lock();
    if (!guard.poisoned() && slot->emitter) operations::emit_operation_progress(*slot->emitter, /*finished=*/false);
  });
  return RunningOperation(std::move(registration), std::move(ticker), std::move(slot), std::move(backend));
}

std::optional<WriteSlot> wait_for_turn(state::Backend& backend, std::stop_token cancel) {
  return backend.write_slot.lock(std::move(cancel));
}

std::optional<WriteSlot> wait_for_turn(operations::OperationControl& control, state::Backend& backend) {
  // Stays in place until the function returns, so the flag is cleared on a won turn and on a
  // cancelled wait alike.
  QueuedMark queued(control);
  std::optional<WriteSlot> slot = wait_for_turn(backend, control.stop_token());
  // A turn won by an operation that is cancelled by now goes to the next writer at once.
  if (slot && control.is_cancelled()) slot.reset();
  return slot;
}

std::optional<WriteSlot> wait_for_turn(RunningOperation& operation) {
  return wait_for_turn(operation.control(), operation.backend());
}

void record_output(OperationOutputs& outputs, const std::shared_ptr<vfs::Vfs>& location, const std::string& output,
                   runtime::ElasticPool& pool) {
  // Only an output lying directly in the destination adds its name; one made deeper down or
  // elsewhere still counts and can still be undone.
  if (std::optional<std::string> parent = location->breadcrumb_parent(output);
      parent && *parent == outputs.destination) {
    if (auto name = location->file_name(output)) outputs.names.push_back(std::move(*name));
  }
  std::vector<operations::UndoGroup> groups =
      operations::capture_created(location, std::vector<std::string>{output}, pool);
  for (operations::UndoGroup& group : groups) outputs.undo_entries.push_back(std::move(group));
  outputs.outputs.push_back(output);
  ++outputs.output_count;
}

void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message) {
  std::string text(name);
  text.append(": ").append(message);
  outputs.errors.push_back(std::move(text));
}

void record_operation_undo(OperationOutputs& outputs, state::Backend& backend, std::string_view verb,
                           std::string_view plural_noun) {
  std::string name;
  // The name is needed only for the label of a single output; when it cannot be taken, the undo
  // record is pushed all the same.
  if (outputs.output_count == 1 && !outputs.outputs.empty()) {
    if (auto found = backend.router->file_name(outputs.outputs.front())) name = std::move(*found);
  }
  push_operation_undo(label_text(verb, outputs.output_count, name, plural_noun), outputs, backend);
}

void push_operation_undo(std::string label, OperationOutputs& outputs, state::Backend& backend) {
  // An operation that made nothing leaves the undo history as it was.
  if (outputs.outputs.empty()) return;
  // The entries are moved out, leaving an empty list behind, so they go into one record only.
  state::push_undo(backend, std::move(label), std::exchange(outputs.undo_entries, {}));
}

// Line breaks go between messages only: one message comes back unchanged, and an empty list gives
// an empty text.
std::string joined_errors(const std::vector<std::string>& errors) {
  std::string text;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(errors[i]);
  }
  return text;
}

}  // namespace commands::workflow
