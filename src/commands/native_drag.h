#pragma once
/// native_drag: the selected local items of a tab dragged out of the window onto another program, and, when
/// the drop target took them as a move and asked for the originals to go, those originals moved to the trash
/// (one undo record, "Drag “{name}” out" or "Drag {n} items out") after checking that they are still what was
/// dragged. Nothing is ever deleted on the target's word; originals the target took away itself are passed
/// over without a word.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/dispatcher.h"
#include "commands/helpers.h"
#include "commands/state_names.h"
#include "runtime/pool.h"
#include "vfs/records.h"

namespace commands {

/// The window's drag out of it, handed in by the program (the window lives in a layer above the commands).
struct NativeDrag {
  /// Answers once: whether the target moved the items and asked for the originals to be deleted, or why
  /// the drag could not run.
  using Answer = std::function<void(base::Result<bool> moved)>;
  /// Drags `paths` (absolute local paths) offering a copy, and a move when the flag is set; answers on any
  /// thread, or drops `answer` unanswered when the window's loop has ended.
  std::function<void(std::vector<std::string> paths, bool allow_move, Answer answer)> start;
};

inline constexpr std::string_view kDraggingOutAction = "Dragging out";
inline constexpr std::string_view kSelectFilesToDrag = "Select files to drag";
inline constexpr std::string_view kTooManyToDrag = "Dragging out is limited to 10,000 items";
inline constexpr std::size_t kMaxDragItems = 10'000;

/// The local path of each entry's `path` in order, through `require_local_path` with "Dragging out"; the
/// first entry that is not local ends the list with that refusal and no later entry is mapped.
Outcome<std::vector<std::string>> drag_local_paths_each(const std::vector<vfs::FileMeta>& entries);

/// The row of native_drag; snapshots, verification and the refresh list on `listing_pool`.
std::vector<CommandRow> native_drag_commands(runtime::ElasticPool& listing_pool);

}  // namespace commands
