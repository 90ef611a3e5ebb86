#pragma once
/// Undo records: what an operation did that the undo command can take back, each effect with the snapshot
/// that undo must find unchanged first.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "operations_support/snapshot.h"
#include "runtime/fifo_lock.h"
#include "runtime/pool.h"
#include "vfs/interface_records.h"
#include "vfs/vfs.h"

namespace operations {

/// One renamed entry: where it is now, where it was, and its snapshot taken at `current`.
struct RenameUndoEntry {
  std::string current;
  std::string original;
  operations_support::EntrySnapshot snapshot;

  friend bool operator==(const RenameUndoEntry&, const RenameUndoEntry&) = default;
};

/// One undoable effect of an operation.
struct UndoEntry {
  /// Entries renamed; undone by renaming every step back, each after its snapshot is proven unchanged.
  struct Renamed {
    std::vector<RenameUndoEntry> steps;
    friend bool operator==(const Renamed&, const Renamed&) = default;
  };
  /// An entry the operation created; undone by moving it to the location's trash once proven unchanged.
  struct Created {
    operations_support::EntrySnapshot snapshot;
    std::string path;
    friend bool operator==(const Created&, const Created&) = default;
  };
  /// An entry moved from `origin` to `destination`; undone by moving it back once proven unchanged.
  struct Moved {
    operations_support::EntrySnapshot snapshot;  ///< taken at the destination
    std::string destination;
    std::string origin;
    friend bool operator==(const Moved&, const Moved&) = default;
  };
  /// An entry put in the trash; undone by restoring it from its recovery record.
  struct Trashed {
    vfs::TrashRecovery recovery;
    friend bool operator==(const Trashed&, const Trashed&) = default;
  };

  using Variant = std::variant<Renamed, Created, Moved, Trashed>;
  Variant value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const UndoEntry&, const UndoEntry&) = default;
};

/// Entries undone together, first to last; undone entries are taken off the front.
using UndoGroup = std::deque<UndoEntry>;

/// One step of the undo history. Groups are undone last to first; a group stops at its first failure.
struct UndoRecord {
  std::string label;
  std::vector<UndoGroup> entries;

  friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

/// One group with one `Created` entry for each of `paths` (location strings) that can be undone, in order.
/// A path whose location has no trash is left out (its creation cannot be undone), and so is one whose
/// capture fails. Never fails.
std::vector<UndoGroup> capture_created(const std::shared_ptr<vfs::Vfs>& location, const std::vector<std::string>& paths,
                                       runtime::WorkerPool& pool);

/// `capture_created` of the items copies just made, `written` holding what each copy wrote (one per path,
/// in order): a path's snapshot takes its tree from there when the copy described it whole
/// (`capture_written`).
std::vector<UndoGroup> capture_created(const std::shared_ptr<vfs::Vfs>& location, const std::vector<std::string>& paths,
                                       std::vector<vfs::WrittenTree> written, runtime::WorkerPool& pool);

/// For each (source, target) pair in order whose target can be captured, a list holding one `Moved` entry:
/// the target's snapshot, the target and the source as its origin. A failed capture leaves the pair out.
std::vector<UndoGroup> capture_transferred(const std::shared_ptr<vfs::Vfs>& location,
                                           const std::vector<std::pair<std::string, std::string>>& pairs,
                                           runtime::WorkerPool& pool);

/// Appends the locations `entry` touches, in order: both locations of every step of a `Renamed` entry (current,
/// then original), the path of a `Created` entry, the destination and then the origin of a `Moved` entry, the
/// recorded path of a `Trashed` entry.
void undo_paths_next(const UndoEntry& entry, std::vector<std::string>& paths);

/// Every location the record touches, entry by entry through `undo_paths_next`, groups first to last.
std::vector<std::string> undo_paths(const UndoRecord& record);

/// What a two-phase rename plan answers: for each step in plan order the location where that entry is when
/// the plan ends, and the errors with their kinds (empty when every rename succeeded).
struct RenamePlanOutcome {
  std::vector<std::string> locations;
  std::vector<base::Error> errors;
};

/// Renames every step of a plan from its current to its original location in two phases through temporary
/// names, rolling back on failure; each step's snapshot tells which item it must still be.
using ApplyRenamePlan =
    std::function<RenamePlanOutcome(vfs::Vfs& location, const std::vector<RenameUndoEntry>& steps)>;

/// The message of a `Renamed` entry when no rename plan is at hand.
inline constexpr std::string_view kNoRenamePlan = "Renamed items cannot be renamed back here";

/// Takes back one effect, through `location`, only after proving its entry unchanged:
/// - `Created`: nothing at the path is done; otherwise the entry is checked and moved to the location's
///   trash (`Vfs::trash` of the one path);
/// - `Moved`: checked at the destination, then moved back to the origin with a fresh control that is never
///   paused or cancelled;
/// - `Trashed`: restored from its recovery record;
/// - `Renamed`: every step checked at its current path, the first change ending the entry; then one plan
///   renames every step from its current to its original path. When the plan reports errors, each step
///   that the plan left at another path takes that path as its current one with a fresh snapshot (stopping
///   at the first capture that fails, whose message is then the entry's), and the message is the plan's
///   errors joined with "; ".
/// Fails with the change message, the location's message or the plan's; a failed entry may only have been
/// brought up to date, never touched on disk otherwise.
[[nodiscard]] base::Status undo_entry(UndoEntry& entry, const std::shared_ptr<vfs::Vfs>& location,
                                      runtime::WorkerPool& pool, const ApplyRenamePlan& rename_plan);

/// The sentence that tells why `entry` can no longer be undone when what its undo would take back is no
/// longer where the undo would take it from (restored from the Recycle Bin, moved or removed by the user
/// since); none while it is there. Such an entry is no failure: undoing it would only ever fail again.
/// - `Trashed`: its item has left the trash folder: "“{name}” is no longer in the Recycle Bin";
/// - `Moved`: nothing is at its destination: "“{name}” is no longer where it was moved to";
/// - `Renamed`: nothing is at the current path of any of its steps: "“{name}” is no longer where it was
///   renamed to", the name of the first step;
/// - `Created`: never (an item already gone counts as undone).
std::optional<std::string> gone_sentence(const UndoEntry& entry, vfs::Vfs& location);

/// `undo_entry` of each `Trashed` entry in turn, as one `Vfs::restore_trashed_many` of their records, so
/// that what the items share (the trash folders, the origin folders) is read once: one answer per entry,
/// in order, each what `undo_entry` of that entry alone gives at that point.
[[nodiscard]] std::vector<base::Status> undo_trashed(const std::vector<const UndoEntry::Trashed*>& entries,
                                                     const std::shared_ptr<vfs::Vfs>& location);

/// The records behind their own first-come first-served lock, held only while records are read or changed,
/// never across file work; nobody holds it together with the navigation lock. While an undo works on the
/// last record's entries, that record stays in its place without entries.
struct UndoHistory {
  static constexpr std::size_t kMaxRecords = 50;

  runtime::FifoLock lock;
  std::deque<UndoRecord> records;  ///< guarded by `lock`, oldest first
};

}  // namespace operations
