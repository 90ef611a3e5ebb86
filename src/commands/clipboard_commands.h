#pragma once
/// The internal clipboard (the mark of the navigation state, pasted by one transfer run) and its exchange
/// with the desktop clipboard's file lists.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "desktop/clipboard.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "vfs/records.h"

namespace commands::transfers {

/// {"revision","clipboard","undo_label"} of `ui`: the answer of commands that change only the mark.
std::string clipboard_reply(const state::UiState& ui);

/// Where a paste goes: the tab's location without `into`; with it, the folder entry of the tab that `into`
/// names (resolved), "{name} is not a folder" for any other entry.
Outcome<std::string> paste_destination(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                             const std::optional<std::string>& into);

/// The local path of each location, in order; the first that is not on this computer fails with the
/// "Native clipboard" refusal.
Outcome<std::vector<std::string>> local_clipboard_paths(const std::vector<std::string>& locations);

/// The local path of each selected entry's location, as `local_clipboard_paths`.
Outcome<std::vector<std::string>> export_local_paths(const std::vector<vfs::FileMeta>& entries);

/// Blocking, under the file lock. After a cut paste from the desktop clipboard's snapshot `snapshot` (taken
/// at counter `sequence`) left `remaining` unmoved: when the record still describes exactly that cut, some
/// item moved, and every remaining path is one of the snapshot's, writes `remaining` as a cut (none empties
/// the clipboard) on condition that the counter is still `sequence`, and records the write. A clipboard
/// changed meanwhile is left alone. Fails with the poisoned-lock or the write's message.
base::Status update_native_clipboard(desktop::Clipboard& clipboard, const std::vector<std::string>& snapshot,
                                     std::uint32_t sequence, const std::vector<std::string>& remaining);

/// What the desktop clipboard holds, when it is not what this program put there.
struct NativeFiles {
  std::vector<std::string> paths;
  std::vector<bool> missing;  ///< per path: it no longer existed when the list was read
  bool is_move = false;
};

/// Blocking, under the file lock. Reads the file list, makes each parent folder canonical (`realpath`, left
/// as it is when that fails), removes byte-equal repeats (first kept), notes the paths that no longer exist
/// (kept, so that the paste names them as not there), and records the list, its effect and the counter.
/// Answers none when the counter is the one of this program's last write; otherwise the cleaned list.
base::Result<std::optional<NativeFiles>> read_native_clipboard(desktop::Clipboard& clipboard);

/// Blocking, under the file lock. Writes `paths` as a copy or a cut and records what was written.
base::Status write_native_clipboard(desktop::Clipboard& clipboard, std::vector<std::string> paths, bool is_move);

/// The rows of mark_clipboard, paste_clipboard, paste_conflicts, import_native_clipboard and
/// export_native_clipboard; blocking steps start through `blocking`, captures and walks list on `pool`,
/// which must outlive the table.
std::vector<CommandRow> clipboard_commands(TaskRunner blocking, runtime::ElasticPool& pool);

}  // namespace commands::transfers
