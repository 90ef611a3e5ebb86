#include "commands/native_drag.h"

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "navigation/refresh.h"
#include "operations/drag_out_step.h"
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

/// `operations::TrashOriginalsStep` as a recorded change in `history`, under the write slot, which is
/// released before the refresh. A failure to trash an original rejects the drag with it, the originals
/// trashed before it in the trash with the undo record that puts them back.
Outcome<void> trash_moved_originals(state::Backend& backend, runtime::ElasticPool& pool,
                                    operations::OperationHistory& history, const std::vector<std::string>& names,
                                    const std::vector<vfs::FileMeta>& entries,
                                    std::vector<operations::DraggedOriginal> originals) {
  const std::string label = operations::operation_label("Dragging out", names, "items");
  operations::TrashOriginalsStep step(change_services(backend, pool, history), std::move(originals));
  step.describe(label, "", operations::parents_of(*backend.router, entries));
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step, operations::ItemCounting::step));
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
  std::vector<operations::DraggedOriginal> originals;
  if (allow_move) {
    originals.reserve(selection->entries.size());
    for (const vfs::FileMeta& entry : selection->entries) {
      auto snapshot = operations_support::capture_entry(backend.router, entry.path, pool);
      if (!snapshot) return failure::reject(std::move(snapshot.error()));
      originals.push_back(operations::DraggedOriginal{entry.path, std::move(*snapshot)});
    }
  }
  auto moved = run_drag(drag, std::move(*paths), allow_move);
  if (!moved) return failure::reject(std::move(moved.error()));
  // A target that reports a move of what was offered as a copy only is not believed.
  if (*moved && allow_move) {
    if (auto trashed = trash_moved_originals(backend, pool, history, names, selection->entries, std::move(originals));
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
