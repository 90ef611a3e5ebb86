#pragma once
/// The one run every writing operation goes through: its frame (registration, progress events, its turn at
/// the single write slot), the plan that measures its sources, and its accounting in the operation history.
///
/// The frame's calling order: register under the interface's id, start progress (first event at once),
/// record the run in the history ("queued"), wait for the write slot ("running"), work item by item, finish
/// progress (the final event), finish the record with its status, release the slot before the refresh that
/// builds the answer, end the registration. A run that ends any other way (a failure, a throw) finishes its
/// record too, so no record goes on claiming that it runs.

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "runtime/fifo_lock.h"
#include "runtime/poison_lock.h"
#include "runtime/pool.h"
#include "runtime/timer.h"
#include "vfs/transfer_ends.h"
#include "vfs/vfs.h"

namespace operations {

/// How often a running operation reports its progress.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

/// The text shown for an operation: for one item, the verb and its name in curly quotation marks
/// ("Compressing “Photos”"); otherwise the verb, the count and the plural noun ("Compressing 3 folders",
/// also "Compressing 0 folders").
std::string operation_label(std::string_view verb, std::span<const std::string> items, std::string_view plural_noun);

/// The same label from a count and the only item's name (read only when `count` is 1).
std::string count_label(std::string_view verb, std::uint64_t count, std::string_view only_name,
                        std::string_view plural_noun);

/// The system time in whole milliseconds since 1970-01-01 UTC; 0 for a time before 1970.
std::uint64_t unix_time_millis();
std::uint64_t unix_time_millis(std::chrono::system_clock::time_point now);

/// The held write slot; released when destroyed or `unlock()`ed.
using WriteSlot = runtime::FifoLock::Guard;

/// What a writing operation holds from the start of its progress to its end: its registration, the ticker
/// that sends an event every 200 ms, the emitter slot, and the write slot it waits for (kept alive by
/// `owner`). Ending it sends the final event when `finish_progress` has not, then ends the registration
/// (the block is cancelled and the id leaves the registry).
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
  OperationControl& control() const { return *registration_.control(); }
  /// The block, shared with a record or a step that keeps it.
  std::shared_ptr<OperationControl> control_share() const { return registration_.control(); }
  runtime::FifoLock& write_slot() const { return *write_slot_; }

  /// `wait_for_turn` of this operation: `queued` while it waits, given up by its cancel.
  [[nodiscard]] std::optional<WriteSlot> take_turn();

  /// The write slot for a last step that nothing cancels any more (the undo record once the progress has
  /// ended): waits for it without giving up.
  [[nodiscard]] std::optional<WriteSlot> hold_turn();

 private:
  friend RunningOperation start_operation_progress(const EmitEvent&, runtime::FifoLock&, std::shared_ptr<void>,
                                                   OperationRegistration, std::string);
  friend RunningOperation start_unfollowed(runtime::FifoLock&, std::shared_ptr<void>);
  /// The emitter, present until the final event has been sent.
  struct EmitterSlot {
    runtime::PoisonLock lock;
    std::optional<ProgressEmitter> emitter;
  };

  RunningOperation(OperationRegistration registration, runtime::Timer ticker, std::shared_ptr<EmitterSlot> slot,
                   runtime::FifoLock& write_slot, std::shared_ptr<void> owner);

  OperationRegistration registration_;
  runtime::Timer ticker_;
  std::shared_ptr<EmitterSlot> slot_;
  runtime::FifoLock* write_slot_;
  std::shared_ptr<void> owner_;
};

/// Sends the first event at once, then one every 200 ms until the operation finishes. Events go through
/// `emit`, which must return at once; a failed send is ignored. `owner` keeps `write_slot` alive.
RunningOperation start_operation_progress(const EmitEvent& emit, runtime::FifoLock& write_slot,
                                          std::shared_ptr<void> owner, OperationRegistration registration,
                                          std::string label);

/// How a change the interface does not follow by an id begins: a control block of its own that no registry
/// holds, and no progress: no event is ever sent.
RunningOperation start_unfollowed(runtime::FifoLock& write_slot, std::shared_ptr<void> owner);

/// How every writing operation the interface follows by its id begins: registers `op_id` in `operations`,
/// lets `prepare` set what the first event shows (items, totals) or refuse the start, and starts the
/// progress under `label` on `write_slot` (kept alive by `owner`). A refused registration or `prepare`
/// gives its error; then no event is sent and the id is free again.
[[nodiscard]] base::Result<RunningOperation> start_operation(
    ActiveOperations& operations, std::string_view op_id, const EmitEvent& emit, runtime::FifoLock& write_slot,
    std::shared_ptr<void> owner, std::string label,
    const std::function<base::Status(OperationControl&)>& prepare = {});

/// The one way every writer takes the write slot: queues behind every writer that asked before and gives
/// the held slot, or none as soon as `cancel` is raised (a cancel wins a turn that comes at the same moment;
/// a writer that gives up takes no turn from those behind it). A writer without an operation id has nothing
/// that cancels it and passes an empty token. Every writer releases the slot once its changes are made,
/// before the refresh listing that builds its answer, so a slow listing never holds up the next writer.
[[nodiscard]] std::optional<WriteSlot> wait_for_turn(runtime::FifoLock& write_slot, std::stop_token cancel);

/// `wait_for_turn` for a registered operation: `queued` is set while it waits (and cleared on every way
/// out), the operation's cancel gives up the wait, and a slot won by an operation already cancelled is
/// released at once.
[[nodiscard]] std::optional<WriteSlot> wait_for_turn(OperationControl& control, runtime::FifoLock& write_slot);
[[nodiscard]] std::optional<WriteSlot> wait_for_turn(RunningOperation& operation);

/// What a run knows of one source before it writes: the summed size of its tree, whether the tree could be
/// read only in part, and for a copy into another location the source's record, which the copy then reads
/// by (`EntryRequest::record`).
struct SourcePlan {
  std::uint64_t bytes = 0;
  bool partial = false;
  std::optional<std::vector<vfs::SourceSnapshot>> record;
};

/// Blocking. The plan of `sources`, in their order, at most eight sources read at a time. A source that a
/// copy carries into the folder `copy_into` of another location (`Vfs::copies_across`) is recorded
/// (`Vfs::snapshot_sources`), and a record whose every entry has its size is the source's measure too, so
/// such a copy reads its source's tree twice: the record, then the copy. Every other source, and one whose
/// record lacks a size, is measured by a walk of its tree (`Vfs::walk`); a source without a record (its
/// recording failed or found nothing) is copied by the record its copy takes itself. Without `copy_into` (a
/// move, a sync) every source is walked and none recorded. The operation's progress total becomes the
/// summed size.
std::vector<SourcePlan> plan_sources(vfs::Vfs& locations, runtime::ElasticPool& pool,
                                     const std::vector<std::string>& sources,
                                     const std::optional<std::string>& copy_into, OperationControl& control);

/// `plan_sources` of sources the run holds (`Vfs::hold`), `held[i]` the end of `sources[i]` and none where it
/// could not be held, and likewise `held_into` of `copy_into`: a held source is recorded and walked through its
/// own backend with its path, and it copies across when its root prefix and the destination's differ. An end
/// that `locations` holds itself is one of its own paths, and a source without both ends held is planned by its
/// text, each asked of `locations` as above.
std::vector<SourcePlan> plan_sources(vfs::Vfs& locations, runtime::ElasticPool& pool,
                                     const std::vector<std::string>& sources,
                                     const std::vector<std::optional<vfs::TransferEnd>>& held,
                                     const std::optional<std::string>& copy_into,
                                     const std::optional<vfs::TransferEnd>& held_into, OperationControl& control);

/// The status a finished run is written with, by the first rule that holds: cancelled; something was told
/// and some source failed: failed; something was told: completed with warnings; otherwise complete.
OperationStatus final_status(bool cancelled, bool told, bool any_failed);

/// A run's record in the operation history from its start to its end. `open` appends it "queued";
/// `running` marks it once the write slot is held (or the wait ended); `finish` gives it its final status,
/// counters, failed sources, messages and finish time once. A record left open when this ends is finished
/// "failed" (or "cancelled" when the operation was cancelled), so no record claims to run after its run.
/// `message` as the history keeps it for the person who reads it: without the system's error numbers
/// (" (os error 17)") and with this computer's addresses as plain paths ("local:///home/a" reads
/// "/home/a"). The history's lists of sources to retry are never rewritten.
std::string recorded_text(std::string_view message);

class RecordedRun {
 public:
  /// Appends `record` (its status becomes "queued", its start time now, its finish time none). Fails with
  /// the history's message; with no history, records nothing and succeeds. Both times are read from
  /// `clock` (milliseconds since 1970-01-01 UTC), or from `unix_time_millis` when it is empty.
  [[nodiscard]] static base::Result<RecordedRun> open(OperationHistory* history, OperationRecord record,
                                                      std::shared_ptr<OperationControl> control,
                                                      std::function<std::uint64_t()> clock = {});

  RecordedRun(RecordedRun&& other) noexcept;
  RecordedRun& operator=(RecordedRun&&) = delete;
  ~RecordedRun();

  void running();

  /// The end of the record (its messages and label as `recorded_text` gives them); later calls do nothing. `kind` is the kind of the error that ended the run or
  /// of its first failed item; `processed` overrides the operation's own count (a run without a control);
  /// `kinds` gives the kind of each message in their order, none for one without (the record keeps one
  /// per message, none for those `kinds` does not reach).
  void finish(OperationStatus status, std::vector<std::string> failed, std::vector<std::string> messages,
              std::optional<base::ErrorKind> kind = std::nullopt,
              std::optional<std::uint64_t> processed = std::nullopt,
              std::vector<std::optional<base::ErrorKind>> kinds = {});

  /// Takes the record out of the history: the run asked a question before it did anything, and the run
  /// that follows the answer is the one recorded. Later calls, and `finish`, do nothing.
  void withdraw();

  /// `finish` by `final_status` from the operation's cancel and the lists; `kinds` as for the other `finish`.
  void finish(std::vector<std::string> failed, std::vector<std::string> messages,
              std::optional<base::ErrorKind> kind = std::nullopt,
              std::vector<std::optional<base::ErrorKind>> kinds = {});

  /// `finish` by `final_status`, each message with its kind (`kinds`, in their order); the record's kind is
  /// the first kind of a failure among them.
  void finish_items(std::vector<std::string> failed, std::vector<std::string> messages,
                    std::vector<std::optional<base::ErrorKind>> kinds);

 private:
  RecordedRun(OperationHistory* history, std::string id, std::shared_ptr<OperationControl> control,
              std::function<std::uint64_t()> clock);

  OperationHistory* history_;
  std::string id_;
  std::shared_ptr<OperationControl> control_;
  std::function<std::uint64_t()> clock_;
  bool finished_ = false;
};

/// Records a run its command refused before it began, what it was asked no longer holding (a read-only
/// destination, a taken name): `record` (its id, label, destination and source folders) appended and
/// finished at once "failed" ("cancelled" for a cancel), with `refusal` as its one message and its kind and
/// nothing processed, as a run refused inside is recorded. With no history, records nothing. Fails with the
/// history's message.
[[nodiscard]] base::Status record_refusal(OperationHistory* history, OperationRecord record,
                                          const base::Error& refusal);

/// The errors of the items a change could not make, in the order they arose: one message each, and beside
/// it the kind of its error, which the change's record and its answer carry.
struct ItemErrors {
  std::vector<std::string> messages;
  std::vector<std::optional<base::ErrorKind>> kinds;

  void push(base::Error error) {
    kinds.push_back(error.kind);
    messages.push_back(std::move(error.message));
  }
  bool empty() const { return messages.empty(); }
};

}  // namespace operations
