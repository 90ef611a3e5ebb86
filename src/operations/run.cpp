/*
 * Carries a writing operation from its registration to its final record. A RunningOperation shares
 * one emitter slot with its ticker, so the slot's lock keeps ticks and the final event apart.
 * Writers queue on one FIFO lock, plan_sources measures their sources on the pool, and RecordedRun
 * mirrors the run's state into the history. OperationControl links these parts: the cancel, the
 * queued flag, the total and the counters pass through it. RunningOperation and RecordedRun close
 * themselves in their destructors, so an early return or a throw leaves neither open.
 */
#include "operations/run.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <future>
#include <utility>

namespace operations {
namespace {

// Limits the plans submitted to the pool and not yet collected: a ninth source is submitted only
// once the oldest result has been taken.
constexpr std::size_t kWalksAtOnce = 8;

/// Clears the block's `queued` flag however the wait ends.
class QueuedMark {
 public:
  explicit QueuedMark(OperationControl& control) : control_(control) { control_.queued.store(true); }
  // Not copyable, because the end of a copy would clear the flag while the original still waits.
  QueuedMark(const QueuedMark&) = delete;
  QueuedMark& operator=(const QueuedMark&) = delete;
  ~QueuedMark() { control_.queued.store(false); }

 private:
  // Not owned: the block must outlive the mark, which therefore lives only inside one wait.
  OperationControl& control_;
};

}  // namespace

std::string recorded_text(std::string_view message) {
  constexpr std::string_view kLocal = "local://";
  constexpr std::string_view kOsError = " (os error ";
  std::string text;
  text.reserve(message.size());
  std::size_t at = 0;
  while (at < message.size()) {
    // An address begins a word: "local://" inside another address or a name stays.
    const bool word_start = at == 0 || !(std::isalnum(static_cast<unsigned char>(message[at - 1])) ||
                                         message[at - 1] == '/' || message[at - 1] == ':');
    if (word_start && message.compare(at, kLocal.size(), kLocal) == 0 && at + kLocal.size() < message.size() &&
        message[at + kLocal.size()] == '/') {
      at += kLocal.size();
      continue;
    }
    if (message.compare(at, kOsError.size(), kOsError) == 0) {
      std::size_t end = at + kOsError.size();
      // A negative number, as in " (os error -5)", is dropped like a positive one.
      if (end < message.size() && message[end] == '-') ++end;
      const std::size_t digits = end;
      while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
      // Without at least one digit and the closing parenthesis nothing is skipped: the space is
      // copied below and the rest of the text follows it unchanged.
      if (end > digits && end < message.size() && message[end] == ')') {
        at = end + 1;
        continue;
      }
    }
    text += message[at++];
  }
  return text;
}

std::string count_label(std::string_view verb, std::uint64_t count, std::string_view only_name,
                        std::string_view plural_noun) {
  std::string text(verb);
  if (count == 1) {
    text.append(" \u201C").append(only_name).append("\u201D");
  } else {
    text.append(" ").append(std::to_string(count)).append(" ").append(plural_noun);
  }
  return text;
}

std::string operation_label(std::string_view verb, std::span<const std::string> items, std::string_view plural_noun) {
  // front() is undefined on an empty span, so the name is read only when there is exactly one
  // item.
  return count_label(verb, items.size(), items.size() == 1 ? std::string_view(items.front()) : std::string_view(),
                     plural_noun);
}

std::uint64_t unix_time_millis() { return unix_time_millis(std::chrono::system_clock::now()); }

std::uint64_t unix_time_millis(std::chrono::system_clock::time_point now) {
  auto since_epoch = now.time_since_epoch();
  // Tested before the cast: one millisecond before 1970 counts as -1, which would turn into the
  // largest unsigned value.
  if (since_epoch < decltype(since_epoch)::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

RunningOperation::RunningOperation(OperationRegistration registration, runtime::Timer ticker,
                                   std::shared_ptr<EmitterSlot> slot, runtime::FifoLock& write_slot,
                                   std::shared_ptr<void> owner)
    : registration_(std::move(registration)),
      ticker_(std::move(ticker)),
      slot_(std::move(slot)),
      write_slot_(&write_slot),
      owner_(std::move(owner)) {}

RunningOperation::~RunningOperation() { finish_progress(); }

void RunningOperation::finish_progress() {
  // The slot is also null after start_unfollowed, so such a run ends without sending an event.
  if (!slot_) return;  // moved from
  // Not joined here: a tick in progress holds the slot's lock at most for one send, and finds it empty after.
  ticker_.cancel();
  auto guard = slot_->lock.lock();
  // A poisoned lock means no final event; the ticks skip a poisoned slot in the same way.
  if (guard.poisoned()) return;
  // Emptying the slot under the lock makes the final event the last one: a tick waiting for the
  // lock then finds no emitter, and neither does a second call.
  std::optional<ProgressEmitter> emitter = std::exchange(slot_->emitter, std::nullopt);
  if (emitter) emit_operation_progress(*emitter, /*finished=*/true);
}

// Sends the first event before the ticker exists, so no tick can come ahead of it. The ticker's
// callback shares ownership of the slot, which stays valid for a tick still in progress when the
// operation has gone.
RunningOperation start_operation_progress(const EmitEvent& emit, runtime::FifoLock& write_slot,
                                          std::shared_ptr<void> owner, OperationRegistration registration,
                                          std::string label) {
  // Takes the id and the control from the registration now, since it is moved into the result at
  // the end.
  ProgressEmitter emitter{emit, registration.id(), std::move(label), registration.control()};
  emit_operation_progress(emitter, /*finished=*/false);
  auto slot = std::make_shared<RunningOperation::EmitterSlot>();
  slot->emitter = std::move(emitter);
  runtime::Timer ticker = runtime::Timer::every(kProgressInterval, [slot] {
    auto guard = slot->lock.lock();
    if (!guard.poisoned() && slot->emitter) emit_operation_progress(*slot->emitter, /*finished=*/false);
  });
  return RunningOperation(std::move(registration), std::move(ticker), std::move(slot), write_slot, std::move(owner));
}

// The control block is a real one, so waiting for a turn, counting and planning work as they do
// for a registered run.
RunningOperation start_unfollowed(runtime::FifoLock& write_slot, std::shared_ptr<void> owner) {
  return RunningOperation(OperationRegistration(std::make_shared<OperationControl>()), runtime::Timer(), nullptr,
                          write_slot, std::move(owner));
}

base::Result<RunningOperation> start_operation(ActiveOperations& operations, std::string_view op_id,
                                               const EmitEvent& emit, runtime::FifoLock& write_slot,
                                               std::shared_ptr<void> owner, std::string label,
                                               const std::function<base::Status(OperationControl&)>& prepare) {
  auto registration = operations.register_operation(op_id);
  if (!registration) return base::fail(std::move(registration.error()));
  if (prepare) {
    // Runs before the first event, which therefore already shows what it sets. On a refusal the
    // registration ends with this scope.
    if (auto prepared = prepare(*registration->control()); !prepared) return base::fail(std::move(prepared.error()));
  }
  return start_operation_progress(emit, write_slot, std::move(owner), std::move(*registration), std::move(label));
}

std::optional<WriteSlot> RunningOperation::take_turn() { return wait_for_turn(control(), *write_slot_); }

// A default stop_token has no stop state, so nothing can end this wait early; the queued flag is
// left alone too.
std::optional<WriteSlot> RunningOperation::hold_turn() { return wait_for_turn(*write_slot_, std::stop_token()); }

std::optional<WriteSlot> wait_for_turn(runtime::FifoLock& write_slot, std::stop_token cancel) {
  return write_slot.lock(std::move(cancel));
}

std::optional<WriteSlot> wait_for_turn(OperationControl& control, runtime::FifoLock& write_slot) {
  QueuedMark queued(control);
  std::optional<WriteSlot> slot = wait_for_turn(write_slot, control.stop_token());
  // A turn won by an operation that is cancelled by now goes to the next writer at once.
  if (slot && control.is_cancelled()) slot.reset();
  return slot;
}

std::optional<WriteSlot> wait_for_turn(RunningOperation& operation) {
  return wait_for_turn(operation.control(), operation.write_slot());
}

std::vector<SourcePlan> plan_sources(vfs::Vfs& locations, runtime::ElasticPool& pool,
                                     const std::vector<std::string>& sources,
                                     const std::optional<std::string>& copy_into, OperationControl& control) {
  // No ends are held here, so each source is planned by its text.
  return plan_sources(locations, pool, sources, {}, copy_into, std::nullopt, control);
}

std::vector<SourcePlan> plan_sources(vfs::Vfs& locations, runtime::ElasticPool& pool,
                                     const std::vector<std::string>& sources,
                                     const std::vector<std::optional<vfs::TransferEnd>>& held,
                                     const std::optional<std::string>& copy_into,
                                     const std::optional<vfs::TransferEnd>& held_into, OperationControl& control) {
  // An end that `locations` holds itself names no other backend: whether it copies across is the location's
  // own answer for its texts.
  auto resolved = [&locations](const vfs::TransferEnd& end) { return end.backend.get() != &locations; };
  // Runs on pool threads, up to eight at once. It only reads the captured state and returns a plan
  // of its own, so it needs no lock, but the locations and backends it calls must bear concurrent
  // use.
  auto plan_one = [&](std::size_t index) {
    const std::string& source = sources[index];
    // `held` may be shorter than `sources`, or empty; a missing entry counts as a source that is
    // not held.
    const vfs::TransferEnd* end = index < held.size() && held[index] ? &*held[index] : nullptr;
    SourcePlan plan;
    bool across = false;
    if (copy_into) {
      // The root prefixes decide only when both ends are held by backends other than `locations`;
      // with one such end alone, the texts are asked instead.
      across = end != nullptr && held_into && resolved(*end) && resolved(*held_into)
                   ? end->root_prefix != held_into->root_prefix
                   : locations.copies_across(source, *copy_into);
    }
    if (across) {
      // A failed or empty recording is no error here: the plan keeps no record and the walk below
      // measures the source.
      auto record = end != nullptr ? end->backend->snapshot_sources(end->path) : locations.snapshot_sources(source);
      if (record && !record->empty()) {
        bool sized = true;
        for (const vfs::SourceSnapshot& entry : *record) {
          if (!entry.size) {
            sized = false;
            break;
          }
          // Saturates instead of wrapping: with 5 bytes of room left, an entry of 10 gives
          // UINT64_MAX, not a small sum.
          plan.bytes = *entry.size > UINT64_MAX - plan.bytes ? UINT64_MAX : plan.bytes + *entry.size;
        }
        // Kept before the sizes are judged, so a record lacking a size still serves the copy and
        // only the byte count comes from the walk.
        plan.record = std::move(*record);
        if (sized) return plan;
        plan.bytes = 0;
      }
    }
    const vfs::FolderSize size = end != nullptr ? end->backend->walk(end->path, pool, control.stop_token())
                                                : locations.walk(source, pool, control.stop_token());
    plan.bytes = size.bytes;
    plan.partial = size.partial;
    return plan;
  };
  std::deque<std::future<SourcePlan>> running;
  std::vector<SourcePlan> plans;
  plans.reserve(sources.size());
  std::uint64_t total = 0;
  auto collect = [&] {
    // Waits for the oldest plan even when later ones are done, so plans[i] belongs to sources[i].
    // An exception thrown while planning is rethrown here.
    plans.push_back(running.front().get());
    const std::uint64_t bytes = plans.back().bytes;
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
    running.pop_front();
  };
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (running.size() == kWalksAtOnce) collect();
    // The index is captured by value because the loop moves on before the task may have started.
    running.push_back(pool.submit([&plan_one, index] { return plan_one(index); }));
  }
  while (!running.empty()) collect();
  // Stored once, when every plan is in, so progress never shows a total growing source by source.
  control.total.store(total);
  return plans;
}

// A failed source alone does not make a run failed: `told` must hold too, so a caller reporting a
// failure has to give a message with it. One message without a failed source gives
// completed_with_warnings.
OperationStatus final_status(bool cancelled, bool told, bool any_failed) {
  if (cancelled) return OperationStatus::cancelled;
  if (told && any_failed) return OperationStatus::failed;
  if (told) return OperationStatus::completed_with_warnings;
  return OperationStatus::complete;
}

base::Result<RecordedRun> RecordedRun::open(OperationHistory* history, OperationRecord record,
                                            std::shared_ptr<OperationControl> control,
                                            std::function<std::uint64_t()> clock) {
  if (!clock) clock = [] { return unix_time_millis(); };
  // Copied first, because the record is moved into the history below.
  std::string id = record.id;
  if (history != nullptr) {
    record.status = OperationStatus::queued;
    record.started = clock();
    record.finished.reset();
    if (auto added = history->append(std::move(record)); !added) return base::fail(std::move(added.error()));
  }
  return RecordedRun(history, std::move(id), std::move(control), std::move(clock));
}

RecordedRun::RecordedRun(OperationHistory* history, std::string id, std::shared_ptr<OperationControl> control,
                         std::function<std::uint64_t()> clock)
    : history_(history), id_(std::move(id)), control_(std::move(control)), clock_(std::move(clock)) {}

RecordedRun::RecordedRun(RecordedRun&& other) noexcept
    : history_(std::exchange(other.history_, nullptr)),
      id_(std::move(other.id_)),
      control_(std::move(other.control_)),
      clock_(std::move(other.clock_)),
      finished_(other.finished_) {}

RecordedRun::~RecordedRun() {
  if (history_ == nullptr || finished_) return;
  const bool cancelled = control_ && control_->is_cancelled();
  // Passes no messages, yet the counters reached so far are still taken from the control.
  finish(cancelled ? OperationStatus::cancelled : OperationStatus::failed, {}, {});
}

void RecordedRun::withdraw() {
  if (history_ == nullptr || finished_) return;
  // Set before the removal, so the destructor does not try to finish a record that is gone.
  finished_ = true;
  history_->remove(id_);
}

void RecordedRun::running() {
  if (history_ == nullptr || finished_) return;
  history_->update(id_, [](OperationRecord& kept) { kept.status = OperationStatus::running; });
}

// The other finishing calls end up here, and the first one wins. The update moves the lists out of
// the parameters, so it counts on being run at most once.
void RecordedRun::finish(OperationStatus status, std::vector<std::string> failed, std::vector<std::string> messages,
                         std::optional<base::ErrorKind> kind, std::optional<std::uint64_t> processed,
                         std::vector<std::optional<base::ErrorKind>> kinds) {
  if (history_ == nullptr || finished_) return;
  finished_ = true;
  history_->update(id_, [&](OperationRecord& kept) {
    kept.status = status;
    if (control_) {
      kept.processed = control_->processed.load();
      kept.skipped = control_->skipped.load();
    }
    // Comes after the control's counters so that the given count prevails. With neither, the
    // record keeps the count it was opened with.
    if (processed) kept.processed = *processed;
    kept.failed = std::move(failed);
    kept.label = recorded_text(kept.label);
    for (std::string& message : messages) message = recorded_text(message);
    kept.errors = std::move(messages);
    kept.error_kinds = std::move(kinds);
    // Measured by the stored errors, since `messages` has been moved from. Three messages with one
    // kind get two empty kinds; surplus kinds are cut off.
    kept.error_kinds.resize(kept.errors.size());
    kept.error_kind = kind;
    kept.finished = clock_();
  });
}

void RecordedRun::finish(std::vector<std::string> failed, std::vector<std::string> messages,
                         std::optional<base::ErrorKind> kind, std::vector<std::optional<base::ErrorKind>> kinds) {
  const bool cancelled = control_ && control_->is_cancelled();
  const OperationStatus status = final_status(cancelled, !messages.empty(), !failed.empty());
  if (cancelled) kind = base::ErrorKind::cancelled;
  // A kind without a message is dropped, so a complete run carries none; a cancelled run keeps its
  // kind even with no message.
  if (messages.empty() && !cancelled) kind.reset();
  finish(status, std::move(failed), std::move(messages), kind, std::nullopt, std::move(kinds));
}

void RecordedRun::finish_items(std::vector<std::string> failed, std::vector<std::string> messages,
                               std::vector<std::optional<base::ErrorKind>> kinds) {
  const bool cancelled = control_ && control_->is_cancelled();
  const OperationStatus status = final_status(cancelled, !messages.empty(), !failed.empty());
  std::optional<base::ErrorKind> kind;
  if (cancelled) {
    kind = base::ErrorKind::cancelled;
  } else {
    // Passes over messages without a kind and cancelled items: an empty kind, then cancelled, then
    // already_exists records already_exists. If nothing is left, the record has no kind.
    auto first = std::find_if(kinds.begin(), kinds.end(), [](const std::optional<base::ErrorKind>& each) {
      return each && *each != base::ErrorKind::cancelled;
    });
    if (first != kinds.end()) kind = *first;
  }
  finish(status, std::move(failed), std::move(messages), kind, std::nullopt, std::move(kinds));
}

base::Status record_refusal(OperationHistory* history, OperationRecord record, const base::Error& refusal) {
  auto recorded = RecordedRun::open(history, std::move(record), nullptr);
  if (!recorded) return base::fail(std::move(recorded.error()));
  const OperationStatus status =
      refusal.kind == base::ErrorKind::cancelled ? OperationStatus::cancelled : OperationStatus::failed;
  // There is no control to count for this run, so the zero is given explicitly. Without a history
  // the call does nothing and the refusal still counts as recorded.
  recorded->finish(status, {}, {refusal.message}, refusal.kind, /*processed=*/0, {refusal.kind});
  return {};
}

}  // namespace operations
