#pragma once
/// The sidebar and volume commands: `sidebar` builds the sidebar's whole model, `disk_usage` gives the size
/// and free space under a tab's folder, `unmount` takes a mounted volume away from the computer and lists
/// every tab again, `reconnect_device` refuses, since no local path is a reconnectable device here, and
/// `windows_connect_network` connects an SMB share given as a UNC path and answers its folder's local path
/// (a drive letter, which Linux does not have, is refused).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "base/result.h"
#include "os/network_share.h"
#include "os/volume_eject.h"
#include "runtime/pool.h"

namespace commands {

inline constexpr std::string_view kOnlyDevicesReconnect = "Only phones, cameras and network shares can be reconnected";

/// Removes one volume: none on success, or the message the call rejects with. Blocking.
using EjectVolume = std::function<std::optional<std::string>(const os::EjectRequest& request)>;

inline constexpr std::string_view kNoDriveLetters = "Drive letters do not exist on Linux: leave the drive empty";
inline constexpr std::string_view kNotUncPath = "Enter a network folder such as \\\\server\\share or smb://server/share.";

/// Connects the folder of an "smb://" URI and answers its local path. Blocking.
using ConnectShare = std::function<base::Result<std::string>(const std::string& uri)>;

/// The "smb://" URI of a UNC path ("\\server\share\folder"), each name percent-encoded; none for a text
/// that is not a UNC path of a share (no server or share, an empty name but a last one, "." or "..").
std::optional<std::string> smb_uri_of_unc(std::string_view unc);

/// The rows of the five commands. `eject` and `connect` run on `blocking_pool`; the refresh after a removal
/// lists its folders on `listing_pool`, which must outlive the table.
std::vector<CommandRow> volume_commands(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool,
                                        EjectVolume eject = os::eject_volume,
                                        ConnectShare connect = os::connect_smb_share);

}  // namespace commands
