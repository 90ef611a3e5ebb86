#pragma once
/// What the desktop integration writes: each group's planned values, as files and keys relative to the XDG
/// bases. The menu group is a hidden application entry for folders, which file managers list under "Open
/// With"; the folders group is a second entry and the desktop's default for folders in mimeapps.list.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "windows_integration/journal.h"

namespace windows_integration {

/// The menu group's entry, relative to $XDG_DATA_HOME.
inline constexpr std::string_view kMenuEntryPath = "applications/plovik-open-in.desktop";
/// The folders group's entry, relative to $XDG_DATA_HOME.
inline constexpr std::string_view kFolderEntryPath = "applications/plovik-open-folder.desktop";
/// The desktop's default applications, relative to $XDG_CONFIG_HOME, and our key in it: a group and a key
/// joined by "/".
inline constexpr std::string_view kMimeAppsPath = "mimeapps.list";
inline constexpr std::string_view kDefaultsGroup = "Default Applications";
inline constexpr std::string_view kFolderType = "inode/directory";
inline constexpr std::string_view kFolderDefaultName = "Default Applications/inode/directory";
inline constexpr std::string_view kFolderDefaultText = "plovik-open-folder.desktop;";

/// One value a group sets: the file relative to its XDG base, the key inside it ("" for the whole file) and
/// the value.
struct PlannedValue {
  std::string path;
  std::string name;
  Value value;
};

/// The planned values of `group` for the program at `program`, in the order they are written: the menu
/// group's entry "Open in Plovik"; the folders group's entry "Open folder with Plovik", then the default.
/// Fails when `program` is not valid UTF-8. Touches nothing.
[[nodiscard]] base::Result<std::vector<PlannedValue>> plan_changes(const std::string& program, Group group);

/// Where a group's values live, independent of the program's path: (group, path, name) for each.
struct PlannedPlace {
  Group group;
  std::string_view path;
  std::string_view name;
};
/// The menu group's places, then the folders group's.
std::vector<PlannedPlace> planned_places();

/// The words that start `program` as a child: the program alone; callers add their own arguments.
std::vector<std::string> host_command(const std::string& program);

}  // namespace windows_integration
