#pragma once
/// The run of a writing operation, over the frame of operations/run.h: its outputs, its item errors with
/// their kinds, its undo record, its history record, and the calling order every such operation follows.
/// One shape for all: `run` loops over the items of a `Step` (the runner checks the cancel, names the item,
/// counts it and records its outcome with its error kinds) and gives how the run ended. An operation the
/// interface follows by its id (copy and move, compress, create an archive, extract, reduce images and
/// PDFs, sync) is registered and reports progress; a change it does not follow (`Following::none`: delete,
/// trash, restore, empty the Recycle Bin, undo, rename, text save, new items and links, permissions, shell
/// actions, the originals of a drag out) is neither, and is recorded as a change.
/// The answer (the refresh of the tabs a run touched and the reply it builds) belongs to the caller; the
/// undo history (through `TransferServices::push_undo`) and the write slot are handed in.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "failure/failure.h"
#include "operations/registry.h"
#include "operations/run.h"
#include "operations/policy.h"
#include "operations/transfer_services.h"
#include "operations/undo.h"
#include "operations_support/staging.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace operations {

/// The refusal of a change in a location whose capabilities do not allow writing.
inline constexpr std::string_view kLocationReadOnly = "this location is read-only";

/// That refusal as an error: of kind `permission` wherever it is refused (an item of a run, a sync, a
/// command's check), as the runs refuse a read-only destination or source.
inline base::Error location_read_only() { return {base::ErrorKind::permission, std::string(kLocationReadOnly)}; }

/// A message of a run that tells of no failure and stays apart from its errors: the answer shows it as a
/// note, the record tells it after the errors.
struct RunNote {
  enum class Kind {
    cancelled,        ///< the run was cancelled (of kind `cancelled` in the record)
    merge_preserved,  ///< a merge kept the entries it found in its way, as a merge does
  };
  Kind kind = Kind::cancelled;
  std::string message;

  friend bool operator==(const RunNote&, const RunNote&) = default;
};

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
  /// The kind of each of `errors`, in their order; none for a message pushed without an error.
  std::vector<std::optional<base::ErrorKind>> error_kinds;
  std::vector<UndoGroup> undo_entries;      ///< the outputs captured for undo
  std::vector<RunNote> notes;               ///< the messages that tell of no failure, in order
  std::uint64_t output_count = 0;
  /// The run failed as a whole, not item by item (what it was asked to do no longer holds, or the one
  /// output it builds of all its sources failed): its record fails with this error, and so does its answer.
  std::optional<base::Error> refusal;
  /// The refusal asks the person a question (`RunRefused::asks`): the run's record is withdrawn.
  bool refusal_asks = false;
};

/// Records one created output: its file name when its parent is exactly `destination`, its undo capture
/// when its location has a trash and the capture succeeds, and the output itself. The capture lists a
/// created folder on `pool`, an elastic pool, since a listing may wait on a slow mount.
void record_output(OperationOutputs& outputs, const std::shared_ptr<vfs::Vfs>& location, const std::string& output,
                   runtime::ElasticPool& pool);

/// `push_operation_error` of an item's error with its kind: the first kind stays for the history record.
void push_item_error(OperationOutputs& outputs, std::string_view name, const base::Error& error,
                     const std::string& source);

/// Appends `message` as it stands to the errors with `kind` (none for a note that tells of no failure); a
/// failure's kind becomes the history record's kind when it is the first.
void push_run_message(OperationOutputs& outputs, std::string message, std::optional<base::ErrorKind> kind);
/// Appends a note as it stands with the kind of the failure it tells of (a clean-up's, none for a note of no
/// failure); the note is no failure of the run, so its kind never becomes the history record's kind.
void push_run_note(OperationOutputs& outputs, std::string message, std::optional<base::ErrorKind> kind);
/// Appends "{name}: {message}" to the errors. The caller also adds one to the block's `failed`.
void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message);

/// The same, and `source` to the sources a retry takes up again.
void push_operation_error(OperationOutputs& outputs, std::string_view name, std::string_view message,
                          const std::string& source);

/// How an item's failures and notes read in the run's messages.
enum class ItemMessages {
  named,     ///< "{item name}: {message}"
  as_given,  ///< the message as the step gave it, which names what it is about itself
};

/// What a step could not finish or clean up that the run tells of beside its outputs; never a failure.
struct ItemNote {
  enum class Kind {
    staging_left,     ///< a staging folder or file stayed behind ("Temporary folder remains at …")
    placing_stopped,  ///< placing stopped after some of the item's outputs were placed
    /// The item was done, but part of it failed (a source a move kept, children a merge could not copy) or
    /// could be read only in part; a kind it has is a failure's.
    warning,
    /// What a merge kept as it found it: a `RunNote`, apart from the errors.
    merge_preserved,
  };
  Kind kind = Kind::staging_left;
  std::string message;
  /// The kind of the failure the note tells of: the clean-up's or the placing's.
  std::optional<base::ErrorKind> error_kind = std::nullopt;

  static ItemNote left(const operations_support::StagingLeft& left) { return {Kind::staging_left, left.message(), left.error.kind}; }
  static ItemNote stopped(const base::Error& failure) {
    return {Kind::placing_stopped, failure.message, failure.kind};
  }
};

/// The item was done: its outputs (locations, in order) and its notes. `turn` is the write slot the step
/// published under, when it took one: it is held until the outputs are recorded. A step that built the
/// undo group of what it wrote itself (a replacement) gives it as `undo`, in place of the capture of the
/// outputs (an empty group: the runner captures nothing of it), and `shown_name` is then the name the
/// answer shows for the item. `keeps_source`: a move left the item's source in place, and a retry takes it
/// up again.
struct ItemDone {
  std::vector<std::string> outputs;
  std::vector<ItemNote> notes;
  std::optional<WriteSlot> turn;
  std::optional<UndoGroup> undo = std::nullopt;
  std::optional<std::string> shown_name = std::nullopt;
  bool keeps_source = false;
};
/// The item needed nothing written (a reduced copy that would not be smaller); it counts as completed.
struct ItemUnchanged {
  std::vector<ItemNote> notes;
};
/// The item was passed over on purpose: it counts as skipped, and nothing else is recorded of it unless
/// `keeps_source` (a move that passed over its source), whose source a retry takes up again.
struct ItemSkipped {
  bool keeps_source = false;
};
/// The item failed with `error`; `left` is what the failure could not clean up.
struct ItemFailed {
  base::Error error;
  std::optional<operations_support::StagingLeft> left;
};

/// The run failed as a whole at this item (the one output a run builds of all its sources): the run stops,
/// its record and its answer fail with `error`, and `failed` are the sources a retry takes up again.
struct RunRefused {
  base::Error error;
  std::vector<std::string> failed;
  /// The refusal is a question the person answers (a name taken where an item goes, found before anything
  /// was written): the run did nothing, and its record is withdrawn, so the history keeps only the run that
  /// follows the answer.
  bool asks = false;
};

/// What one item's step of a writing operation came to. The run records it with `record_item`; nothing
/// reads a message to decide.
using ItemOutcome = std::variant<ItemDone, ItemUnchanged, ItemSkipped, ItemFailed, RunRefused>;

/// An item's outcome with the size the step read and the size of what it wrote, if anything (a row of a
/// reduction's answer).
struct SizedOutcome {
  SizedOutcome(ItemOutcome outcome, std::uint64_t before = 0, std::optional<std::uint64_t> after = std::nullopt)
      : outcome(std::move(outcome)), before(before), after(after) {}

  ItemOutcome outcome;
  std::uint64_t before = 0;
  std::optional<std::uint64_t> after;
};

/// The failed outcome of a staged step's failure.
ItemFailed failed_item(operations_support::StagedFailure failure);

/// What a cancel does to the items it stops.
enum class CancelledItems {
  /// The items stop at the cancel, which `cancel_note` tells where it stopped them; what the cancel
  /// stopped is no failure and nothing a retry takes up.
  stop,
  /// Every item the cancel leaves undone goes to the sources a retry takes up again (each source when the
  /// cancel came while the run waited for its turn), an item that answers the cancel counts as failed, and
  /// `cancel_note` is told as a note at the end of every run that was cancelled.
  retry,
};

/// Records `outcome` of `item`: a done item's outputs through `record_output` (through `locations`, captures
/// on `pool`), then its notes as "{name}: {message}" with their kinds (a stopped placing's kind is the
/// history record's kind when it is the first failure); an unchanged item as completed with its notes; a
/// failed one, unless the operation was cancelled, counted as failed with its error and kind and its source
/// for a retry, then what it left behind as a note with its kind (also after a cancel); a skipped one only
/// by the source it keeps; a refused run as the outputs' refusal. A done item's write slot is released
/// last. With `ItemMessages::as_given` the messages are not prefixed by the item's name; a merge's note
/// goes to the notes as it stands. With `CancelledItems::retry` a failed item is told and kept for a retry
/// whatever the cancel, except for the message of a failure that is the cancel itself.
void record_item(OperationControl& control, OperationOutputs& outputs, const vfs::FileMeta& item,
                 ItemOutcome outcome, const std::shared_ptr<vfs::Vfs>& locations, runtime::ElasticPool& pool,
                 ItemMessages messages = ItemMessages::named, CancelledItems cancelled = CancelledItems::stop);

/// Where a run's undo record goes: the undo history's push (`TransferServices::push_undo`).
using PushUndo = std::function<void(std::string label, std::vector<UndoGroup> groups)>;

/// Pushes the outputs' undo groups as one record labelled from the verb: with one output, the verb and its
/// file name in curly quotation marks ("Compress “Photos.zip”"); otherwise the verb, the number of outputs
/// and the plural noun ("Compress 3 folders"). The name is read through `locations`, or, with `source_name`,
/// is the name it gives for the output: the item the output was made from, where that is what the user
/// acted on.
void record_operation_undo(OperationOutputs& outputs, const vfs::Vfs& locations, const PushUndo& push,
                           std::string_view verb, std::string_view plural_noun,
                           const std::function<std::optional<std::string>(const std::string& output)>& source_name = {});

/// Takes the outputs' undo groups out and pushes them as one record under `label`; nothing when there were
/// no outputs, or none of them could be captured.
void push_operation_undo(std::string label, OperationOutputs& outputs, const PushUndo& push);

/// The item errors joined by line feeds.
std::string joined_errors(const std::vector<std::string>& errors);

/// What the answer of a finished operation refreshes and tells.
struct RefreshRequest {
  std::vector<std::string> refresh_paths;
  bool trash_changed = false;
  bool refresh_local = false;
  std::vector<std::string> names;
  std::vector<std::string> errors;
  std::vector<std::optional<base::ErrorKind>> error_kinds;  ///< the kind of each of `errors`, in their order
  std::vector<RunNote> notes;  ///< the messages that tell of no failure
};

/// How a writing operation ended, as its answer is built from it.
struct OperationEnd {
  /// The work ran: false only for an operation that takes its turn before its work and was cancelled while
  /// it waited (it did nothing and its outputs are empty).
  bool worked = true;
  /// The run failed as a whole (`OperationOutputs::refusal`): the answer fails with it, its kind kept.
  std::optional<base::Error> refusal;
  /// Nothing was produced and some items failed: the item errors joined by line feeds under the kind of the
  /// first failure that had one (`OperationOutputs::error_kind`, else `other`), which the answer fails
  /// with; then nothing is refreshed.
  std::optional<base::Error> failure;
  /// The outputs' refresh settings, names, errors and notes; beside a failure only the lists, for a caller
  /// that answers them itself: nothing is refreshed.
  RefreshRequest refresh;
  /// The sources a retry takes up again, in order.
  std::vector<std::string> failed;
};

/// The finishing step: the outputs' refusal, else `failure` (the joined errors under the first failure's
/// kind) when nothing was produced and some items failed; beside either, the failed sources, and but for a
/// refusal the request with the outputs' names, errors and notes and, without a failure, their refresh
/// settings (moved out of `outputs`).
OperationEnd finish_operation(OperationOutputs& outputs);

/// How a run's undo record is labelled: counted from a verb and a plural noun (`record_operation_undo`),
/// or one label of its own (`push_operation_undo`).
struct CountedUndo {
  std::string verb;         ///< "Compress", "Reduce", …
  std::string plural_noun;  ///< "folders", "images", …
  /// The name a single output's label gives (that of the item it was made from); none: the output's own.
  std::function<std::optional<std::string>(const std::string& output)> source_name = {};
};
/// A label counted from the names the answer shows: the verb, a space and `item_count_text` of their number
/// ("Copy 1 item", "Move 3 items").
struct ItemCountUndo {
  std::string verb;
};
using UndoLabel = std::variant<CountedUndo, std::string, ItemCountUndo>;

/// "1 item", otherwise the number and " items".
std::string item_count_text(std::uint64_t count);

/// When a run takes the single write slot.
enum class TurnTaking {
  /// Once, before the plan: the record says "running" once the slot is held; an operation cancelled while
  /// it waits does no work and finishes with empty outputs.
  once,
  /// By each item's step, for its publishing only (`RunningOperation::take_turn`): the run is "running"
  /// from the start, and its undo record is pushed holding the slot.
  per_item,
};

/// Who names the item being worked on in the progress.
enum class ItemNaming {
  runner,     ///< the runner, as it starts each item (its name)
  locations,  ///< the locations' copies and moves name what they carry themselves; the runner names nothing
};

/// Who counts an item as processed.
enum class ItemCounting {
  runner,  ///< the runner, once per item done or unchanged
  step,    ///< the step, by what it processes inside an item (the files an archive's writer adds)
};

/// Whether the interface follows a run by its id.
enum class Following {
  /// Registered under `op_id`, with progress events from its start to its end.
  by_id,
  /// A change the interface does not follow (delete, trash, rename, a text save, …): neither registered nor
  /// reported. Its record takes the history's next change id, `cancel` gives up its wait for the write
  /// slot, and its record is finished as a change's (`finish_change_record`).
  none,
};

/// One writing operation as its command hands it to `run`: everything the command read, by name.
struct RunSpec {
  TransferServices services = {};  ///< locations, pool, undo history, registry, history, events, write slot
  std::string op_id = {};     ///< the interface's "opId"
  std::string label = {};     ///< `operation_label` of the selection
  UndoLabel undo = std::string();
  OperationOutputs outputs = {};  ///< the destination and refresh settings; every list empty
  RetryStep retry = NoRetryStep{};   ///< what a retry hands the failed sources to
  std::vector<vfs::FileMeta> sources = {};  ///< the sources as the command read them
  TurnTaking turn = TurnTaking::once;
  ItemCounting counting = ItemCounting::runner;
  ItemMessages messages = ItemMessages::named;
  /// Told once, of kind `cancelled`, when a cancel stops the items; none: the cancel is told by the status.
  std::optional<std::string> cancel_note = std::nullopt;
  CancelledItems cancelled = CancelledItems::stop;
  ItemNaming naming = ItemNaming::runner;
  /// Sets what the first event shows (items, totals) or refuses the start (`start_operation`).
  std::function<base::Status(OperationControl&)> prepare = {};
  /// Reads the sources once the run is registered, before its record opens: what the record keeps as its
  /// sources at the start (those that could be read). None: `sources` as the command read them.
  std::function<std::vector<vfs::FileMeta>(OperationControl&)> read_sources = {};
  /// The distinct folders of the sources (their trail parents, `Vfs::breadcrumb_parent`) where the command took
  /// them already; none: the record takes them from `sources`.
  std::optional<std::vector<std::string>> source_locations = std::nullopt;
  /// The answers a transfer's retry applies again, kept in its record (`OperationRecord::policy`, `is_move`).
  TransferPolicy policy = {};
  bool is_move = false;
  Following following = Following::by_id;
  /// What gives up an unfollowed change while it waits for the write slot (a followed run is cancelled by
  /// its id); empty: nothing does. Once the change holds the slot it runs to its end.
  std::stop_token cancel = {};
};

/// What a record shows once its step has read what it acts on: its label, the folder it writes in and the
/// distinct folders of its sources.
struct RecordDescription {
  std::string label;
  std::string destination;
  std::vector<std::string> source_locations;

  friend bool operator==(const RecordDescription&, const RecordDescription&) = default;
};

/// What a run's record keeps for a retry when only its step knows it, once the items have run: the sources
/// as the step checked them and the step a retry hands the failed ones to.
struct RetryPlan {
  std::vector<vfs::FileMeta> sources_at_start;
  RetryStep step;
};

/// The work of one kind of writing operation, implemented beside the module that knows the items. The
/// runner calls `plan` once it may write, then `run_item` for each planned item in order until a cancel;
/// it checks the cancel, names the current item, counts and records each outcome, so a step does none of
/// that.
class Step {
 public:
  virtual ~Step() = default;

  /// The items the run works through, in order; by default the sources as read. An error refuses the run
  /// as a whole before anything is written: its record and its answer fail with it.
  virtual base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                        const std::vector<vfs::FileMeta>& sources);

  /// What the item at `index` of the plan came to. A failure of kind `cancelled` stops the run as a cancel.
  virtual ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) = 0;

  /// What the record keeps for a retry of `outputs.failed`, asked once the items have run and before the
  /// record is finished; by default none, and the record keeps the `RunSpec`'s `sources` and `retry`. For a
  /// step whose items are not the sources the command read but what it planned itself.
  virtual std::optional<RetryPlan> retry_plan(const OperationOutputs& outputs) const;

  /// The groups of the run's undo record, taken once the progress has ended; by default those recorded
  /// with the outputs.
  virtual std::vector<UndoGroup> undo_groups(OperationOutputs& outputs);

  /// What the record shows in place of what it opened with, asked right after a successful plan (shown
  /// while the items run) and again before the record is finished (applied when it changed since); by
  /// default none: it keeps its opening label, destination and source folders. For a step that reads what
  /// it acts on only once it holds the write slot.
  virtual std::optional<RecordDescription> description() const;
};

/// The step of a reduction (images, PDFs): a smaller copy of each item by `transform`, handed the bytes of
/// the items before it, whose sizes are the run's byte progress. Keeps a row (name, size read, size written)
/// of every item done or unchanged, and the item each copy was made from, which its undo record names.
class ReduceStep : public Step {
 public:
  using Transform =
      std::function<SizedOutcome(RunningOperation& running, const vfs::FileMeta& item, std::uint64_t done_before)>;
  struct Row {
    std::string name;
    std::uint64_t before = 0;
    std::optional<std::uint64_t> after;
  };

  explicit ReduceStep(Transform transform) : transform_(std::move(transform)) {}
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

  /// The rows, in the order of their items; taken out once the run has ended.
  std::vector<Row> take_rows() { return std::exchange(rows_, {}); }
  /// The name of the item `output` was made from; none for an output this step did not make.
  std::optional<std::string> source_of(const std::string& output) const;

 private:
  Transform transform_;
  std::uint64_t done_ = 0;
  std::vector<Row> rows_;
  std::map<std::string, std::string> source_of_output_;
};

/// The history record a run opens: its id, label, destination, the distinct parents of its sources, the
/// sources as read (`at_start`), its retry step and a transfer's answers.
OperationRecord opening_record(const RunSpec& spec, const vfs::Vfs& locations, std::vector<vfs::FileMeta> at_start);

/// Finishes `record` from the outputs: the failed sources, the item errors and after them the notes, the
/// first failure's kind, and the status they give; a refused run with the refusal alone and its kind,
/// "failed", or "cancelled" when `cancelled` (the operation was cancelled) or the refusal is a cancel.
void finish_record(RecordedRun& record, const OperationOutputs& outputs, bool cancelled);

/// Finishes the record of an unfollowed change from the outputs (withdrawn when its refusal asks a question): a refused change "failed" (or "cancelled"
/// for a cancel's kind) with the refusal alone, its kind and nothing processed; otherwise `done` processed,
/// the item errors with their kinds, the first kind given as the record's, and "complete" without errors,
/// "failed" when nothing was done, "completed_with_warnings" otherwise. A change keeps no failed sources.
void finish_change_record(RecordedRun& record, const OperationOutputs& outputs, std::uint64_t done);

/// Pushes the run's undo record by its label, of the groups in `outputs`.
void push_run_undo(const RunSpec& spec, OperationOutputs& outputs);

/// The one way a writing operation the interface follows by its id runs, in the calling order of
/// operations/run.h: registers it under `op_id` (with `prepare`), starts progress (first event at once),
/// opens its history record, takes the write slot (`TurnTaking`), plans, and for each item stops at a
/// cancel, names it current, runs its step, counts it (`ItemCounting`) and records it (`record_item`);
/// then finishes progress (the final event), finishes the record, pushes the undo record, releases the
/// slot and the registration, and gives how the run ended, from which the command builds its answer. A
/// refused registration or history record is its error, and nothing has run. An unfollowed change
/// (`Following::none`) goes the same way without the registration and the progress; given up while it
/// waits for the slot, its record and its end are refused with the cancel.
[[nodiscard]] base::Result<OperationEnd> run(RunSpec spec, Step& step);

}  // namespace operations
