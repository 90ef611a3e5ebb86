#pragma once
/// The file commands: create folders, nested folder paths and files (empty or from the user's Templates
/// folder), make links and shortcuts, delete, move to the trash, restore from the Recycle Bin and empty it.
///
/// Every command reads what it acts on from its tab (the folder it shows, the entries a selection names) and
/// hands it, or why it could not be read, to its change's step (operations/creation_steps.h,
/// operations/removal_steps.h), which runs as one recorded change under the back end's single write slot:
/// it refuses a location that cannot be written, joins every new name to its folder with the location's own
/// `join`, works through the router one call after another and records one undo record where the change can
/// be undone. The command answers with the refresh of the touched folders, or with the failure the change's
/// refusal names, its kind kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "operations/writing_run.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "state/deltas.h"
#include "vfs/records_json.h"

namespace commands::files {

inline constexpr std::string_view kNotATemplate = " is not a template";

/// The answer of `create_folder_path`: the outcome, the folder that holds the deepest new folder (none for
/// a path of one component) and the path's last component.
struct FolderPathReply {
  OperationOutcome outcome;
  std::optional<std::string> folder;
  std::string name;
};

/// {"outcome": …, "folder": text or null, "name": text}, in that order.
constexpr auto json_shape(const FolderPathReply*) {
  using base::json_member;
  return base::json_record<FolderPathReply>("FolderPathReply", base::JsonForms::object,
                                            json_member<&FolderPathReply::outcome>("outcome"),
                                            json_member<&FolderPathReply::folder>("folder"),
                                            json_member<&FolderPathReply::name>("name"));
}
std::string folder_path_reply_json(const FolderPathReply& reply);

/// Makes one folder `folder_name` (used exactly as received) in the tab's folder. Label "Create folder
/// “{name}”"; names [folder_name].
Outcome<OperationOutcome> create_directory(state::Backend& backend, runtime::ElasticPool& pool,
                                           operations::OperationHistory& history, state::PaneSide side,
                                           const std::string& tab_id, const std::string& folder_name);

/// Makes the missing folders of `folder_path` (cut at "/" only, each piece trimmed of white space, empty
/// pieces dropped) below the tab's folder. The folder `placeholder` goes when it is still an empty folder
/// that the path does not begin with. Fails with "Enter a folder name" for a path without components,
/// "“{component}” exists and is not a folder", or "“{a/b}” already exists" when nothing is missing;
/// nothing has changed then. Label "Create folder “{a/b/c}”", one undo entry for the topmost new folder.
Outcome<FolderPathReply> create_folder_path(state::Backend& backend, runtime::ElasticPool& pool,
                                            operations::OperationHistory& history, state::PaneSide side,
                                            const std::string& tab_id, const std::string& placeholder,
                                            const std::string& folder_path);

/// The visible (not hidden) entries of the user's Templates folder (`XDG_TEMPLATES_DIR` of
/// user-dirs.dirs), in listing order. No user-dirs file, no entry, an entry that is the home folder, or a
/// folder that cannot be resolved or listed gives an empty list; fails only when the home folder cannot be
/// found.
Outcome<std::vector<vfs::FileMeta>> template_list(state::Backend& backend);

/// Makes the file `file_name` in the tab's folder: empty, or a copy of the template list's entry whose
/// path equals `template_path` ("{template} is not a template" for any other). Label "Create “{name}”".
Outcome<OperationOutcome> create_file(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::string& file_name,
                                      const std::optional<std::string>& template_path);

/// Makes a link to each selected entry beside it (in the folder of its own breadcrumb trail, so a link
/// entry is never resolved): for a local entry a Link Desktop Entry "{name} - Shortcut.desktop", for any
/// other a symbolic link "Link to {name}", each name made free in its folder. Per-entry failures go to
/// `errors`; one undo record "Create links" covers the links made.
Outcome<OperationOutcome> make_links(state::Backend& backend, runtime::ElasticPool& pool,
                                     operations::OperationHistory& history, state::PaneSide side,
                                     const std::string& tab_id, const std::vector<std::string>& file_names);

/// Deletes the selected entries for good, after every one of them has been found writable (one read-only
/// entry refuses the call before anything is deleted). Only a real folder goes with its contents; a link
/// to a folder is removed as a link; an entry that is no longer the one listed stays. Failures per entry go
/// to `errors`; no undo.
Outcome<OperationOutcome> delete_items(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, state::PaneSide side,
                                       const std::string& tab_id, const std::vector<std::string>& file_names);

/// Moves the selected entries to the trash, each as its listing showed it (an entry that is no longer the
/// one listed stays and fails). A location without a name (a root) is refused before anything moves.
/// Nothing moves unless every location has a trash (else `errors` is the one text "this location has no
/// trash; …"). When the first location has a recoverable trash, all go there with a recovery record each,
/// and one undo record "Move “{name}” to the Recycle Bin" / "Move {n} items to the Recycle Bin" holds them,
/// named and counted by what moved; otherwise the location's own trash takes them, without undo. Refreshes the touched folders
/// and the Recycle Bin. When nothing moved because no trash takes any of them (one `unsupported` error
/// each), the window asks whether to delete them for good: that trash records nothing
/// (`TrashStep::WithoutTrash::asks`), and the delete that follows the answer is the one recorded.
Outcome<OperationOutcome> trash_items(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::vector<std::string>& file_names);

/// `trash_items` of `paths`, used exactly as received, whose record fails when no trash takes them; a local
/// path that is not absolute refuses the change with "\"<path>\" is not an absolute path on this computer"
/// before anything moves.
Outcome<OperationOutcome> trash_paths(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, const std::vector<std::string>& paths);

/// Puts the selected entries of a Recycle Bin tab back where they came from; refreshes the Recycle Bin and
/// every local tab. No undo, and the entries of earlier undo steps that trashed the items put back are
/// taken off them (a step left empty goes). An entry whose name is taken where it goes back is settled by
/// `taken`: the whole restore refused (kind already_exists: a question, so its record is withdrawn), the
/// entry left in the bin (counted as skipped), or the entry put back under a free name; the other entries
/// go on either way. The record counts as processed what left the bin.
Outcome<OperationOutcome> restore_items(state::Backend& backend, runtime::ElasticPool& pool,
                                        operations::OperationHistory& history, state::PaneSide side,
                                        const std::string& tab_id, const std::vector<std::string>& file_names,
                                        vfs::TakenName taken = vfs::TakenName::refuse);

/// Deletes everything in the user's trashes for good and answers the refresh of the Recycle Bin tabs.
Outcome<state::StateDelta> empty_trash(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history);

/// Every command above that writes is one recorded change in `history` (`run_recorded_change`).
///
/// The rows of the ten commands above, taking the back end's state under "backend"; the folders they
/// change are listed again on `pool`.
std::vector<CommandRow> file_commands(runtime::ElasticPool& pool);

}  // namespace commands::files
