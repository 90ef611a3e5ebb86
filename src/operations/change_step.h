#pragma once
/// A change the window does not follow by an id (delete, trash, restore, new items and links, rename, a text
/// save, …): its step, handed the values its command resolved, and the run that records it. A step refuses
/// the change with a `base::Error` of a kind, inside the run, so every refusal is recorded under its kind and
/// answered with it alike; its command builds the answer from the run's end.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "operations/registry.h"
#include "operations/run.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "runtime/fifo_lock.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace operations {

/// Takes every entry for which `is_gone` holds off the undo history (an item the user took back some other
/// way, which no undo can take back again), and every group and record left without entries.
using DropUndo = std::function<void(const std::function<bool(const UndoEntry&)>& is_gone)>;

/// What a change uses of the program: the locations, the elastic pool its captures list on (a listing may
/// wait on a slow mount), the undo history (its push and the removal of entries that no longer hold), the
/// history its record goes to and the single write slot it runs under.
struct ChangeServices {
  std::shared_ptr<vfs::Vfs> locations;
  runtime::ElasticPool* pool = nullptr;
  PushUndo push_undo = nullptr;
  DropUndo drop_undo = nullptr;
  OperationHistory* history = nullptr;
  runtime::FifoLock* write_slot = nullptr;
};

/// The entries a change acts on as its command read them from a tab: the location the tab shows and one
/// entry per selected name, in the order of the names.
struct SelectedEntries {
  std::string location;
  std::vector<vfs::FileMeta> entries;
};

/// `text` between the typographic quotes U+201C and U+201D, as a change's labels and messages name an item.
std::string curly_quoted(std::string_view text);

/// `location_read_only()` unless the location's capabilities allow writing.
[[nodiscard]] base::Status require_write(const vfs::Vfs& locations, const std::string& location);

/// The locations of `entries`, in their order.
std::vector<std::string> locations_of(const std::vector<vfs::FileMeta>& entries);

/// The distinct folders the entries were listed in (their trail parents, `Vfs::breadcrumb_parent`), in
/// order: the source folders of a change's record.
std::vector<std::string> parents_of(const vfs::Vfs& locations, const std::vector<vfs::FileMeta>& entries);

/// Captures `paths` as created items (what cannot be captured is left out, `capture_created` on the
/// services' pool) and pushes one undo record of `label` when anything was captured.
void push_created(const ChangeServices& services, std::string label, const std::vector<std::string>& paths);

/// The step of a change, run by `run_change`; by default a change of one thing, a plan of one item. A step
/// that refuses the change as a whole gives its error (`refused`, or an error of `plan`), which the record
/// keeps with its kind and the answer fails with.
class ChangeStep : public Step {
 public:
  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  std::optional<RecordDescription> description() const override { return description_; }

  /// An item done with `errors` as its warnings, each kept with its kind: a change that does many things in
  /// one item (a trash move, a batch rename) answers and records what failed of them.
  static ItemDone done_with_errors(std::vector<base::Error> errors);

  /// What the record shows once the step has read what it acts on.
  void describe(std::string label, std::string destination, std::vector<std::string> source_locations);

 protected:
  /// An item's outcome that refuses the change as a whole with `error`.
  static RunRefused refused(base::Error error) { return RunRefused{std::move(error), {}}; }

 private:
  std::optional<RecordDescription> description_;
};

/// Runs a change through `run` under the services' write slot: unfollowed (no registration, no progress),
/// recorded under `label` in the services' history, its item messages as the step gives them, counted as
/// `counting` says, given up by `cancel` while it waits. The slot is released before it returns.
[[nodiscard]] base::Result<OperationEnd> run_change(const ChangeServices& services, std::string label,
                                                    ChangeStep& step, ItemCounting counting = ItemCounting::runner,
                                                    std::stop_token cancel = {});

/// The item errors of a change's end with their kinds, or the error it is refused with: a start the history
/// refused, the cancel while it waited, or its step's refusal.
[[nodiscard]] base::Result<ItemErrors> item_errors_of(base::Result<OperationEnd> end);

}  // namespace operations
