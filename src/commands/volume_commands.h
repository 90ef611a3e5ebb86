#pragma once
/// The sidebar and volume commands: `sidebar` builds the sidebar's whole model, `disk_usage` gives the size
/// and free space under a tab's folder, `unmount` takes a mounted volume away from the computer and lists
/// every tab again, `reconnect_device` refuses, since no local path is a reconnectable device here, and
/// `windows_connect_network` connects an SMB share given as "\\server\share[\path]", "//server/share[/path]"
/// or "smb://server/share[/path]" through the router's share connection (the desktop asks for a user name
/// and password when the share needs them) and answers "local://" + its folder's local path (a drive
/// letter, which Linux does not have, is refused).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "base/result.h"
#include "os/volume_eject.h"
#include "runtime/pool.h"

namespace commands {

inline constexpr std::string_view kOnlyDevicesReconnect = "Only phones, cameras and network shares can be reconnected";

/// Removes one volume: none on success, or the message the call rejects with. Blocking.
using EjectVolume = std::function<std::optional<std::string>(const os::EjectRequest& request)>;

inline constexpr std::string_view kNoDriveLetters = "Drive letters do not exist on this system; connect without one";
inline constexpr std::string_view kNotUncPath = "Enter a network folder such as \\\\server\\share or smb://server/share.";

/// The "smb://" URI of a UNC path ("\\server\share\folder"), each name percent-encoded; none for a text
/// that is not a UNC path of a share (no server or share, an empty name but a last one, "." or "..").
std::optional<std::string> smb_uri_of_unc(std::string_view unc);

/// The "smb://" URI of an address typed as a network folder: trimmed of white space, "smb://" read as "//",
/// every "/" read as "\\", then `smb_uri_of_unc`. None when that refuses it.
std::optional<std::string> network_folder_uri(std::string_view address);

/// The rows of the five commands. `eject` and the share connection run on `blocking_pool`; the refresh
/// after a removal lists its folders on `listing_pool`, which must outlive the table.
std::vector<CommandRow> volume_commands(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool,
                                        EjectVolume eject = os::eject_volume);

}  // namespace commands
