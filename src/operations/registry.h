#pragma once
/// The registry of active operations and the operation history. Each long operation runs under an id that
/// the interface chooses; the registry shares the operation's control block with the commands that cancel
/// or pause it. Every lock here is held only for a lookup, an insertion, a removal or a copy, never across
/// I/O, because the main thread takes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "failure/failure_json.h"
#include "operations/policy.h"
#include "runtime/poison_lock.h"
#include "vfs/operation_control.h"
#include "vfs/records_json.h"

namespace operations {

/// The control block of one active operation: the same block the location interface's copies, moves and
/// pause points take, so cancelling or pausing an id reaches the work that runs under it.
using OperationControl = vfs::OperationControl;

class ActiveOperations;

/// What a successful registration gives: ending it (destruction) cancels the control block, so background
/// work still holding it stops, and removes the id from the registry.
class OperationRegistration {
 public:
  OperationRegistration(ActiveOperations& registry, std::string id, std::shared_ptr<OperationControl> control);
  /// A block that no registry holds, of a change the window does not follow by an id: nothing finds it, and
  /// ending it leaves it as it is.
  explicit OperationRegistration(std::shared_ptr<OperationControl> control);
  OperationRegistration(OperationRegistration&& other) noexcept;
  OperationRegistration& operator=(OperationRegistration&&) = delete;
  ~OperationRegistration();

  const std::string& id() const { return id_; }
  const std::shared_ptr<OperationControl>& control() const { return control_; }

 private:
  ActiveOperations* registry_;
  std::string id_;
  std::shared_ptr<OperationControl> control_;
};

/// The table from operation id to control block, at most `kMaxActiveOperations` entries.
class ActiveOperations {
 public:
  static constexpr std::size_t kMaxActiveOperations = 32;

  /// Fails with "operation id cannot be empty", "Too many active operations; wait for one to finish" (tested
  /// before the duplicate test), "operation <id> is already running", or "poisoned lock: another task failed
  /// inside" once a holder of the registry's lock failed inside.
  [[nodiscard]] base::Result<OperationRegistration> register_operation(std::string_view id);

  /// The control block registered under `id` (exact text), or null; also null while the registry's lock is
  /// poisoned.
  std::shared_ptr<OperationControl> find(std::string_view id) const;

  /// Cancels every active operation and waits until each has ended (its registration is gone, so its own
  /// clean-up is done) or `timeout` has passed: the program's last step, so that no copy is cut off half
  /// way. Answers whether all ended. Operations registered during the wait are cancelled too.
  bool cancel_all_and_wait(std::chrono::milliseconds timeout);

 private:
  friend class OperationRegistration;
  void unregister(const std::string& id);
  /// Cancels what is active now; answers how many are active. Nothing, 0, while the lock is poisoned.
  std::size_t cancel_active();

  mutable runtime::PoisonLock lock_;
  std::map<std::string, std::shared_ptr<OperationControl>, std::less<>> active_;
  std::mutex ended_mutex_;
  std::condition_variable ended_;
};

/// Where a run in the history stands. Written by its wire name: "queued", "running", "complete",
/// "completed_with_warnings", "failed", "cancelled".
enum class OperationStatus { queued, running, complete, completed_with_warnings, failed, cancelled };

std::string_view status_name(OperationStatus status);
void write_json_value(base::JsonWriter& out, OperationStatus status);
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, OperationStatus& status);

/// The step a retry hands a record's failed sources back to, with the arguments of the command that made
/// the record. A transfer keeps its own in the record's `policy` and `is_move`.
struct TransferStep {
  friend bool operator==(const TransferStep&, const TransferStep&) = default;
};
/// Unpacking archives: "here" or "folder", and the chosen destination folder when there was one.
struct ExtractionStep {
  std::string mode;
  std::optional<std::string> destination;
  std::string tab_location;  ///< the folder the archives were selected in
  friend bool operator==(const ExtractionStep&, const ExtractionStep&) = default;
};
/// Building one archive of the sources at `target` in `format`.
struct ArchiveStep {
  std::string target;
  std::string format;
  std::string tab_location;
  friend bool operator==(const ArchiveStep&, const ArchiveStep&) = default;
};
/// Building one archive beside each source folder in `format`.
struct CompressionStep {
  std::string format;
  std::string tab_location;
  friend bool operator==(const CompressionStep&, const CompressionStep&) = default;
};
/// Reducing images beside themselves with the options of the first run.
struct ImageReductionStep {
  std::optional<std::uint32_t> max_side;
  std::uint8_t quality = 0;
  bool to_jpeg = false;
  std::string tab_location;
  friend bool operator==(const ImageReductionStep&, const ImageReductionStep&) = default;
};
/// Reducing PDFs beside themselves at the quality of the first run (its name, as the command took it).
struct PdfReductionStep {
  std::string quality;
  std::string tab_location;
  friend bool operator==(const PdfReductionStep&, const PdfReductionStep&) = default;
};
/// Where a sync copies one source, as the sync checked it before writing: the target, the entry that stood
/// there (none: the target was absent), and for a real folder the sources of the compared entries inside
/// it. A retry writes the row only while all of that still holds, so it never overwrites what changed.
struct SyncRowTarget {
  std::string target;
  std::optional<vfs::FileMeta> destination;
  std::vector<vfs::FileMeta> inside;
  friend bool operator==(const SyncRowTarget&, const SyncRowTarget&) = default;
};
/// Synchronising compared entries into `destination_root`: each failed row by its source location (the
/// sources themselves, as checked, are the record's `sources_at_start`).
struct SyncRetryStep {
  std::string destination_root;
  std::map<std::string, SyncRowTarget> rows;
  friend bool operator==(const SyncRetryStep&, const SyncRetryStep&) = default;
};
/// A run whose failed part cannot be taken up again (its failed list stays empty).
struct NoRetryStep {
  friend bool operator==(const NoRetryStep&, const NoRetryStep&) = default;
};
/// A record made without a step of its own names none.
using RetryStep = std::variant<NoRetryStep, TransferStep, ExtractionStep, ArchiveStep, CompressionStep,
                               ImageReductionStep, PdfReductionStep, SyncRetryStep>;

/// One writing operation in the operation history, with the fields the interface lists.
struct OperationRecord {
  std::string id;
  std::string label;
  OperationStatus status = OperationStatus::queued;
  std::string destination;
  std::vector<std::string> source_locations;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> failed;
  std::vector<std::string> errors;
  std::uint64_t started = 0;
  std::optional<std::uint64_t> finished;  ///< none while the operation runs
  // Kept for a retry, never shown:
  std::vector<vfs::FileMeta> sources_at_start;  ///< the sources that could be read when the run started
  TransferPolicy policy;
  bool is_move = false;
  RetryStep retry;  ///< what a retry runs the failed sources through
  /// The kind of the error that ended the run, or else of its first failed item; none when nothing failed
  /// or the failure came without a kind.
  std::optional<base::ErrorKind> error_kind;
  // Shown after the members above:
  /// The kind of each of `errors`, in their order: none for a message that tells of no failure, or of a
  /// failure whose kind the run did not keep. As long as `errors` once the record is finished.
  std::vector<std::optional<base::ErrorKind>> error_kinds = {};

  friend bool operator==(const OperationRecord&, const OperationRecord&) = default;
};

/// The shown members, in this key order; the ones kept for a retry are never written.
constexpr auto json_shape(const OperationRecord*) {
  using base::json_member;
  using R = OperationRecord;
  return base::json_record<R>(
      "OperationRecord", base::JsonForms::object, json_member<&R::id>("id"), json_member<&R::label>("label"),
      json_member<&R::status>("status"), json_member<&R::destination>("destination"),
      json_member<&R::source_locations>("source_locations"), json_member<&R::processed>("processed"),
      json_member<&R::skipped>("skipped"), json_member<&R::failed>("failed"), json_member<&R::errors>("errors"),
      json_member<&R::started>("started"), json_member<&R::finished>("finished"),
      json_member<&R::error_kinds>("error_kinds"));
}

/// The operation history, oldest record first, at most `kMaxRecords` records.
class OperationHistory {
 public:
  static constexpr std::size_t kMaxRecords = 100;

  /// Adds `record` at the end; when the history is full, the oldest finished record that has no failed
  /// sources to retry goes first, else the oldest finished record (records still queued or running are
  /// never dropped, so only they make the history grow past the limit). Fails
  /// with "poisoned lock: another task failed inside" once a holder of the history's lock failed inside.
  [[nodiscard]] base::Status append(OperationRecord record);

  /// Changes the newest record whose id is `id` (an id used again belongs to its latest run); nothing when
  /// there is none or the lock is poisoned.
  void update(std::string_view id, const std::function<void(OperationRecord&)>& change);

  /// Removes the newest record whose id is `id`; nothing when there is none or the lock is poisoned.
  void remove(std::string_view id);

  /// A copy of the newest record whose id is `id`, or none. Fails as `newest_first`.
  [[nodiscard]] base::Result<std::optional<OperationRecord>> find(std::string_view id) const;

  /// Copies of every record, the most recently added first. Fails with "poisoned lock: another task failed
  /// inside" once a holder of the history's lock failed inside.
  [[nodiscard]] base::Result<std::vector<OperationRecord>> newest_first() const;

  /// An id for a change the interface does not follow under an id of its own: "change-{n}", n counting
  /// from 1 in this history.
  std::string next_change_id();

 private:
  mutable runtime::PoisonLock lock_;
  std::atomic<std::uint64_t> changes_{0};
  std::deque<OperationRecord> records_;
};

}  // namespace operations
