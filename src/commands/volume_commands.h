#pragma once
/// The sidebar and volume commands: `sidebar` builds the sidebar's whole model, `disk_usage` gives the size
/// and free space under a tab's folder, `unmount` takes a mounted volume away from the computer and lists
/// every tab again, and `reconnect_device` refuses, since no local path is a reconnectable device here.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "os/volume_eject.h"
#include "runtime/pool.h"

namespace commands {

inline constexpr std::string_view kOnlyDevicesReconnect = "Only phones, cameras and network shares can be reconnected";

/// Removes one volume: none on success, or the message the call rejects with. Blocking.
using EjectVolume = std::function<std::optional<std::string>(const os::EjectRequest& request)>;

/// The rows of the four commands. `eject` runs on `blocking_pool`; the refresh after a removal lists its
/// folders on `listing_pool`, which must outlive the table.
std::vector<CommandRow> volume_commands(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool,
                                        EjectVolume eject = os::eject_volume);

}  // namespace commands
