#include "commands/native_drag.h"

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "commands/arguments.h"
#include "commands/files/frame.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "navigation/refresh.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "router/router.h"
#include "state/backend.h"
#include "state/undo_history.h"

namespace commands {
namespace {

/// Runs the drag and waits for its end; "channel closed" when the window dropped it unanswered.
base::Result<bool> run_drag(const NativeDrag& drag, std::vector<std::string> paths, bool allow_move) {
  if (!drag.start) return base::fail("channel closed");
  auto promise = std::make_shared<std::promise<base::Result<bool>>>();
  auto ended = promise->get_future();
  drag.start(std::move(paths), allow_move,
             [promise](base::Result<bool> moved) { promise->set_value(std::move(moved)); });
  promise.reset();
  try {
    return ended.get();
  } catch (const std::future_error&) {
    return base::fail("channel closed");
  }
}

/// Whether the original at `path` is gone from its folder: the target of a move took it away itself.
bool original_gone(state::Backend& backend, const std::string& path) {
  auto now = backend.router->try_stat(path);
  return now && !now->has_value();
}

/// The undo label of a drag out whose originals went to the trash: "Drag “{name}” out", "Drag {n} items out".
std::string drag_undo_label(state::Backend& backend, const std::vector<vfs::TrashRecovery>& records) {
  const std::string only = records.size() == 1 ? backend.router->file_name(records.front().path).value_or("") : "";
  return operations::count_label("Drag", records.size(), only, "items") + " out";
}

/// After a move whose target asked for the originals to go: checks every original against its snapshot
/// and moves those still in place to the trash, a change of one thing that counts what moved, with one undo
/// record that puts them back. The target's word never deletes anything: an original it already took away
/// is passed over, one changed since the drag began keeps every original in place, and a location without
/// a trash that can give them back keeps them all.
class TrashOriginalsStep final : public ChangeStep {
 public:
  TrashOriginalsStep(state::Backend& backend, runtime::ElasticPool& pool, const std::vector<vfs::FileMeta>& entries,
                     const std::vector<operations::EntrySnapshot>& snapshots)
      : backend_(backend), pool_(pool), entries_(entries), snapshots_(snapshots) {}

  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t,
                                   const vfs::FileMeta&) override {
    std::vector<vfs::FileMeta> in_place;
    for (std::size_t index = 0; index < entries_.size(); ++index) {
      auto same = operations::verify_unchanged(snapshots_[index], backend_.router, entries_[index].path, pool_);
      if (same) {
        in_place.push_back(snapshots_[index].meta);
        continue;
      }
      if (same.error().kind == base::ErrorKind::not_found && original_gone(backend_, entries_[index].path)) continue;
      return refused(std::move(same.error()));
    }
    if (in_place.empty()) return operations::ItemDone{};
    for (const vfs::FileMeta& entry : in_place) {
      if (!backend_.router->capabilities(entry.path).restore_trash) {
        return refused(
            base::Error{base::ErrorKind::unsupported, std::string(kOriginalNotRemoved) + std::string(kNoTrashToKeep)});
      }
    }
    vfs::TrashOutcome trashed = backend_.router->trash_listed_many(in_place);
    std::vector<operations::UndoGroup> groups;
    std::string undo_label = drag_undo_label(backend_, trashed.records);
    for (vfs::TrashRecovery& record : trashed.records) {
      groups.push_back(operations::UndoGroup{operations::UndoEntry{operations::UndoEntry::Trashed{std::move(record)}}});
    }
    running.control().processed.store(groups.size());
    state::push_undo(backend_, std::move(undo_label), std::move(groups));
    if (trashed.failures.empty()) return operations::ItemDone{};
    base::Error error = std::move(trashed.failures.front());
    error.message = std::string(kOriginalNotRemoved) + error.message;
    return done_with_errors({std::move(error)});
  }

 private:
  state::Backend& backend_;
  runtime::ElasticPool& pool_;
  const std::vector<vfs::FileMeta>& entries_;
  const std::vector<operations::EntrySnapshot>& snapshots_;
};

/// `TrashOriginalsStep` as a recorded change in `history`, under the write slot, which is released before
/// the refresh. A failure to trash an original rejects the drag with it, the originals trashed before it
/// in the trash with the undo record that puts them back.
Outcome<void> trash_moved_originals(state::Backend& backend, runtime::ElasticPool& pool,
                                    operations::OperationHistory& history, const std::vector<std::string>& names,
                                    const std::vector<vfs::FileMeta>& entries,
                                    const std::vector<operations::EntrySnapshot>& snapshots) {
  const std::string label = operations::operation_label("Dragging out", names, "items");
  TrashOriginalsStep step(backend, pool, entries, snapshots);
  step.describe(label, "", files::parents_of(backend, entries));
  auto errors =
      change_errors(run_recorded_change(backend, pool, history, label, step, operations::ItemCounting::step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  if (!errors->messages.empty()) {
    return failure::reject(
        base::Error{errors->kinds.front().value_or(base::ErrorKind::other), std::move(errors->messages.front())});
  }
  return {};
}

Outcome<JsonText> native_drag(state::Backend& backend, NativeDrag& drag, runtime::ElasticPool& pool,
                              operations::OperationHistory& history, state::PaneSide side, const std::string& tab_id,
                              const std::vector<std::string>& names) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject(base::ErrorKind::invalid_input, std::string(kSelectFilesToDrag));
  auto paths = drag_local_paths_each(selection->entries);
  if (!paths) return tl::unexpected(std::move(paths.error()));
  if (paths->size() > kMaxDragItems) return failure::reject(base::ErrorKind::limit, std::string(kTooManyToDrag));
  const bool allow_move = backend.router->capabilities(selection->location).write;
  // Taken before the drag, without the write slot: the check under the slot after the drop is what keeps
  // a change made meanwhile from being removed.
  std::vector<operations::EntrySnapshot> snapshots;
  if (allow_move) {
    snapshots.reserve(selection->entries.size());
    for (const vfs::FileMeta& entry : selection->entries) {
      auto snapshot = operations::capture_entry(backend.router, entry.path, pool);
      if (!snapshot) return failure::reject(std::move(snapshot.error()));
      snapshots.push_back(std::move(*snapshot));
    }
  }
  auto moved = run_drag(drag, std::move(*paths), allow_move);
  if (!moved) return failure::reject(std::move(moved.error()));
  // A target that reports a move of what was offered as a copy only is not believed.
  if (*moved && allow_move) {
    if (auto trashed = trash_moved_originals(backend, pool, history, names, selection->entries, snapshots);
        !trashed) {
      return tl::unexpected(std::move(trashed.error()));
    }
  }
  auto ui = navigation::refresh_all_tabs(backend, pool);
  if (!ui) return tl::unexpected(std::move(ui.error()));
  return JsonText{state::ui_state_reply(*ui)};
}

}  // namespace

Outcome<std::vector<std::string>> drag_local_paths_each(const std::vector<vfs::FileMeta>& entries) {
  return map_each(entries, [](const vfs::FileMeta& entry) -> Outcome<std::string> {
    auto path = location::require_local_path(entry.path, kDraggingOutAction);
    if (!path) return failure::reject(std::move(path.error()));
    return std::move(*path);
  });
}

std::vector<CommandRow> native_drag_commands(runtime::ElasticPool& listing_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"native_drag", RunKind::task,
                  bind_command([&listing_pool](state::Backend& backend, NativeDrag& drag,
                                               operations::OperationHistory& history, state::PaneSide side,
                                               std::string tab_id, std::vector<std::string> names) {
                    return native_drag(backend, drag, listing_pool, history, side, tab_id, names);
                  }, state<state::Backend>(), state<NativeDrag>(), state<operations::OperationHistory>(),
                  pane("paneId"), text("tabId"), text_list("fileNames"))});
  return rows;
}

}  // namespace commands
