#pragma once
/// The shell actions on a selection: the desktop's own menu, properties window, the file manager's window
/// showing the items and the default-applications page, and copying, moving, trashing and deleting the items, with a folder picker where no destination is
/// given; pinning and unpinning cloud files.
///
/// Items reach an action as shell paths: an absolute local path, or a portable device item's parsing name
/// below This PC. Copies, moves, deletions and the trash reach device items through the router's "device://"
/// locations, so copies between a device and this computer go through the transfer walk; the desktop (the
/// menu's applications, the file manager) gets a device item's GIO address.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/dispatcher.h"
#include "commands/helpers.h"
#include "os/applications.h"
#include "os/shell_desktop.h"
#include "vfs/records.h"
#include "vfs/vfs.h"

namespace commands {

inline constexpr std::string_view kUnknownShellAction = "Unknown shell action";
inline constexpr std::string_view kShellActionNeedsLocal = "Shell actions require a local file or portable device";

/// The action names, in the order they are matched (exactly: case and length).
inline constexpr std::array<std::string_view, 10> kShellActions = {"properties", "show",  "context", "defaults", "copy",
                                                                   "move",       "trash", "delete",  "pin",      "unpin"};

/// Whether `action` changes files: "copy", "move", "trash", "delete", "pin", "unpin".
bool is_changing_shell_action(std::string_view action);

/// The menu entries that are not applications.
inline constexpr std::string_view kMenuOpen = "Open";
inline constexpr std::string_view kMenuOpenWith = "Open With ";
inline constexpr std::string_view kMenuShowInFileManager = "Show in File Manager";
inline constexpr std::string_view kMenuProperties = "Properties";

/// The text by which the desktop reaches the item at `location`: a local location's path, or a portable
/// device location's parsing name (`location::parse_device_location`); none for every other kind, and for a
/// device location that does not parse.
std::optional<std::string> shell_path(std::string_view location);

/// The shell path of each entry's `path`, in order; the first entry without one ends the list with
/// "Shell actions require a local file or portable device", and no later entry is mapped.
Outcome<std::vector<std::string>> windows_action_paths_each(const std::vector<vfs::FileMeta>& entries);

/// What one shell action works with.
struct ShellActionParts {
  os::ShellDesktop& desktop;
  const os::Applications& applications;
  vfs::Vfs& router;
};

/// One shell action that changes nothing ("defaults", "context", "properties", "show") on `items` (shell
/// paths, in selection order, each checked first, as is the optional destination folder). Success does not
/// mean that anything was done: a dismissed menu answers success too. Any other action is refused with
/// "Unknown shell action": the changing ones run as `operations::ShellChangeStep`. Runs in a command task:
/// the menu waits for the main thread.
base::Status shell_action(const ShellActionParts& parts, std::string_view action, const std::vector<std::string>& items,
                          const std::optional<std::string>& destination);

/// The row of windows_shell; the refresh lists on `listing_pool`, pin walks run on `blocking_pool`.
std::vector<CommandRow> windows_shell_commands(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool);

}  // namespace commands
