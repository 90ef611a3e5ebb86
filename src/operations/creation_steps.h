#pragma once
/// The changes that make new items in a folder: a folder or a file (empty or a copy of a template), the
/// missing folders of a typed path, and links beside selected entries. Each step is handed what its command
/// read (the folder a tab shows, a selection, or why it could not be read), joins every new name to its folder
/// with the location's own `join`, and works through the services' locations alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "vfs/vfs.h"

namespace operations {

inline constexpr std::string_view kEnterFolderName = "Enter a folder name";
inline constexpr std::string_view kCannotLinkRoot = "Cannot link a root";
inline constexpr std::string_view kCreatingShortcuts = "Creating shortcuts";
inline constexpr std::string_view kCreateLinksLabel = "Create links";

/// What a new item is, as its command read it.
struct NewItem {
  enum class Kind { folder, file };

  /// The folder it goes in (the folder a tab shows), or why that could not be read.
  base::Result<std::string> folder;
  std::string name;  ///< its name, used exactly as received
  Kind kind = Kind::folder;
  /// For a file made from a template: the template, once its command found it among the user's templates,
  /// or why it is none.
  std::optional<base::Result<std::string>> from_template = std::nullopt;
  std::string label;       ///< the record's label
  std::string undo_label;  ///< the undo record's label
};

/// Makes one new item, a change of one thing, once its folder allows writing: a folder, or a file, empty or
/// a copy of its template; then pushes the undo record of it while the change holds the slot.
class NewItemStep final : public ChangeStep {
 public:
  NewItemStep(ChangeServices services, NewItem item);

  /// The folder, once it allows writing.
  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

  /// Where the item was made, once it was.
  const std::string& path() const { return path_; }

 private:
  ChangeServices services_;
  NewItem item_;
  std::string path_;
};

/// Makes the missing folders of `folder_path` (cut at "/" only, each piece trimmed of white space, empty
/// pieces dropped) below `folder`, once it allows writing: a change of one thing that counts the folders it
/// makes. The folder `placeholder` of `folder` goes first while it is an empty folder that the path does not
/// begin with. Refuses with "Enter a folder name" (`invalid_input`) for a path without components,
/// "“{component}” exists and is not a folder" or "“{a/b}” already exists" (`already_exists`) when nothing
/// is missing; nothing has changed then. One undo record "Create folder “{a/b/c}”" holds the topmost new
/// folder.
class FolderPathStep final : public ChangeStep {
 public:
  FolderPathStep(ChangeServices services, base::Result<std::string> folder, std::string placeholder,
                 std::string folder_path, std::string label);

  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

  /// The typed path's names, once the step ran.
  const std::vector<std::string>& components() const { return components_; }
  /// Each of them joined below the folder, in order.
  const std::vector<std::string>& paths() const { return paths_; }
  /// The placeholder joined to the folder.
  const std::string& placeholder_path() const { return placeholder_path_; }

 private:
  ChangeServices services_;
  base::Result<std::string> folder_;
  std::string placeholder_;
  std::string folder_path_;
  std::string label_;
  std::vector<std::string> components_;
  std::vector<std::string> paths_;
  std::string placeholder_path_;
};

/// Makes a link beside each selected entry, an item each, once the selection's folder allows writing: in the
/// folder of the entry's own breadcrumb trail (a link entry is never resolved), for a local entry a Link
/// Desktop Entry "{name} - Shortcut.desktop", for any other a symbolic link "Link to {name}", each name made
/// free in its folder. One undo record "Create links" holds the links made.
class LinkStep final : public ChangeStep {
 public:
  LinkStep(ChangeServices services, base::Result<SelectedEntries> selection, std::string label);

  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& entry) override;
  std::vector<UndoGroup> undo_groups(OperationOutputs& outputs) override;

  /// The names of the links made, in their order.
  std::vector<std::string> take_names() { return std::move(names_); }
  /// The links made, in their order.
  const std::vector<std::string>& links() const { return links_; }

 private:
  ChangeServices services_;
  base::Result<SelectedEntries> selection_;
  std::string label_;
  std::vector<std::string> names_;
  std::vector<std::string> links_;
};

}  // namespace operations
