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
#include "operations/snapshot.h"
#include "operations/writing_run.h"
#include "router/router.h"
#include "state/backend.h"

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

/// After a move the target asked for: one recorded change in `history` that checks every original against
/// its snapshot, then removes each in order, under the write slot. The slot is released before the refresh.
Outcome<void> remove_moved_originals(state::Backend& backend, runtime::ElasticPool& pool,
                                     operations::OperationHistory& history, const std::vector<std::string>& names, const std::vector<vfs::FileMeta>& entries,
                                     const std::vector<operations::EntrySnapshot>& snapshots) {
  const std::string label = operations::operation_label("Moving", names, "items");
  return run_change(backend, history, label, [&](operations::RecordedChange& change) -> Outcome<void> {
    change.describe(label, "", files::parents_of(backend, entries));
    for (std::size_t index = 0; index < entries.size(); ++index) {
      if (auto same = operations::verify_unchanged(snapshots[index], backend.router, entries[index].path, pool);
          !same) {
        change.fail(same.error());
        return failure::reject(std::move(same.error()));
      }
    }
    std::uint64_t done = 0;
    for (const vfs::FileMeta& entry : entries) {
      // A link to a folder goes as a link.
      const auto folders = entry.is_dir && !entry.is_symlink ? vfs::FolderDelete::with_contents
                                                             : vfs::FolderDelete::only_if_empty;
      if (auto removed = backend.router->delete_entry(entry.path, folders); !removed) {
        base::Error error{removed.error().kind, std::string(kOriginalNotRemoved) + removed.error().message};
        // The originals removed before this one are gone: the record says so.
        change.finish(done, {error.message}, {error.kind});
        return failure::reject(std::move(error));
      }
      ++done;
    }
    change.finish(done);
    change.release();
    return {};
  });
}

Outcome<JsonText> native_drag(state::Backend& backend, NativeDrag& drag, runtime::ElasticPool& pool,
                              operations::OperationHistory& history, state::PaneSide side, const std::string& tab_id,
                              const std::vector<std::string>& names) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject(std::string(kSelectFilesToDrag));
  auto paths = drag_local_paths_each(selection->entries);
  if (!paths) return tl::unexpected(std::move(paths.error()));
  if (paths->size() > kMaxDragItems) return failure::reject(std::string(kTooManyToDrag));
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
    if (auto removed = remove_moved_originals(backend, pool, history, names, selection->entries, snapshots);
        !removed) {
      return tl::unexpected(std::move(removed.error()));
    }
  }
  auto ui = navigation::refresh_all_tabs(backend, pool);
  if (!ui) return tl::unexpected(std::move(ui.error()));
  return JsonText{state::ui_state_reply(*ui)};
}

}  // namespace

Outcome<std::vector<std::string>> drag_local_paths_each(const std::vector<vfs::FileMeta>& entries) {
  return map_each(entries, [](const vfs::FileMeta& entry) -> Outcome<std::string> {
    return router::require_local_path(entry.path, kDraggingOutAction);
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
