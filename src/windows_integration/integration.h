#pragma once
/// Desktop integration: a hidden application entry that file managers offer under "Open With" for folders
/// (the menu group), and this program as the desktop's default for folders (the folders group). Every value
/// written is first recorded in the journal with the value it replaces, so the integration can later remove
/// exactly what it added and give back what it replaced, also after a run that stopped between two writes.
/// Runs of every process of the user exclude each other through a lock file; a run never waits for it.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "windows_integration/journal.h"
#include "windows_integration/plan.h"

namespace windows_integration {

inline constexpr std::string_view kLockName = "windows-integration.lock";
inline constexpr std::string_view kBusyPrefix = "Desktop integration is busy; try again: ";
inline constexpr std::string_view kUnknownAction = "Unknown desktop integration action";

/// The folders a run works in.
struct Places {
  std::string config_folder;  ///< the program's configuration folder: the lock file and the journal
  std::string config_home;    ///< $XDG_CONFIG_HOME: mimeapps.list
  std::string data_home;      ///< $XDG_DATA_HOME: the application entries
};

/// The folders of the user running this process: the configuration folder (`config::Config::create`, whose
/// failure message is kept), its parent and $XDG_DATA_HOME.
[[nodiscard]] base::Result<Places> user_places();

/// The report every action returns.
struct IntegrationStatus {
  bool context_menu = false;          ///< every planned value of the menu group holds the planned bytes
  bool context_menu_partial = false;  ///< some, not all
  bool folders = false;
  bool folders_partial = false;
  bool can_restore = false;                       ///< the journal holds a Change of the folders group
  std::optional<std::string> other_installation;  ///< the journal's program when it is not this one
};

/// The status as compact JSON, keys in declaration order.
std::string status_json(const IntegrationStatus& status);

/// Runs `action` ("status", "install", "menu-on", "menu-off", "folders-on", "restore", "uninstall", compared
/// exactly) for the user running this process and the running program's path.
[[nodiscard]] base::Result<IntegrationStatus> run(std::string_view action);

/// Runs `action` in `places` as the program at `program`: creates the configuration folder, takes the lock
/// without waiting, reads the journal, carries out the action and measures the status; after any action
/// but "status" that got as far as the journal, refreshes the desktop's cache of application entries.
[[nodiscard]] base::Result<IntegrationStatus> run(std::string_view action, const Places& places,
                                                  const std::string& program);

/// The status measured in `places` with `journal` as it stands; reads only.
[[nodiscard]] base::Result<IntegrationStatus> status(const Places& places, const Journal& journal,
                                                     const std::string& program);

/// Writes `group`'s planned values that differ, each recorded in the journal (written first) with the value
/// it replaces. With `reinstall`, a value already recorded is written only where it still holds one of our
/// values.
[[nodiscard]] base::Status apply_group(const Places& places, Journal& journal, Group group,
                                       const std::string& program, bool reinstall);

/// Takes `group`'s Changes newest first: gives back the previous value where the current value is still
/// ours, leaves it where someone changed it, and drops the Change (journal written after each).
[[nodiscard]] base::Status revert_group(const Places& places, Journal& journal, Group group);

/// Records, without a previous value, the menu values that already hold exactly this program's value but
/// are not recorded. The journal is not written here.
[[nodiscard]] base::Status adopt_menu_entries(const Places& places, Journal& journal, const std::string& program);

/// Fails with the folder-defaults message when mimeapps.list already names our folder entry and the journal
/// records no previous value for it. Changes nothing.
[[nodiscard]] base::Status check_folder_defaults(const Places& places, const Journal& journal);

/// The value at a planned file and key: none when the file or key is missing. Files are read up to 1 MiB
/// ("Desktop integration file is too large"); an entry that is a link is refused.
[[nodiscard]] base::Result<std::optional<Value>> read_value(const Places& places, const std::string& path,
                                                            const std::string& name);

/// Sets the value at a planned file and key, or removes it for none. An entry file is replaced whole; a key
/// of mimeapps.list is changed in the file at the end of its chain of links, keeping its other groups, keys
/// and comments; a mimeapps.list left empty is removed unless it is a link.
[[nodiscard]] base::Status write_value(const Places& places, const std::string& path, const std::string& name,
                                       const std::optional<Value>& value);

}  // namespace windows_integration
