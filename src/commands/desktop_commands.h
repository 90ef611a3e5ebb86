#pragma once
/// The desktop commands: opening items with their default application or a chosen one, the list of
/// applications for a selection, the desktop icons of files, shortcuts to folders, the download page, the
/// text clipboard, and two fixed answers (the build's architecture, the file-viewer setting of another
/// platform).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/state_names.h"
#include "os/applications.h"
#include "os/file_icons.h"

namespace commands {

inline constexpr std::string_view kOpeningAction = "Opening";
inline constexpr std::string_view kOpenWithAction = "Open With";
inline constexpr std::string_view kFileDetailsAction = "File details";
inline constexpr std::string_view kNoTypeToOpenBy = "this file has no type to open it by";
inline constexpr std::string_view kDownloadPageFailure = "Could not open the download page in your browser";
inline constexpr std::string_view kMacFileViewer = "The file viewer setting is available on macOS";

/// The key that groups a selection by kind: "/" for a folder; for a file the text after the last "." of
/// its name in Unicode lower case, when that "." is not the first character; otherwise "".
std::string kind_key(std::string_view name, bool folder);

/// The key an item's applications are asked by: "Folder" for a folder; for a file "." and the text after
/// the last "." of its name (letter case kept), when that "." is neither the first nor the last character;
/// otherwise none.
std::optional<std::string> association_key(std::string_view name, bool folder);

/// Combines the application lists of a selection's kinds (the first list fixes the set; a flag stays only
/// where every list has it), orders them (default first, then recommended in their order, then the others
/// by lower-cased name), drops an application whose id repeats the one before it, and gives each display
/// name that occurs more than once its id's stem in parentheses.
std::vector<os::AppChoice> combine_app_lists(std::vector<std::vector<os::AppChoice>> lists);

/// The rows of open_items, open_path, directory_shortcut, cpu_arch, open_download_page, mac_file_viewer,
/// open_with_apps, open_with, write_clipboard_text, read_clipboard_text and windows_file_info; blocking steps
/// start through `blocking_pool`.
std::vector<CommandRow> desktop_commands(TaskRunner blocking_pool);

}  // namespace commands
