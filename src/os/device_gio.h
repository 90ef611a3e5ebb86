#pragma once
/// The device layer over GIO and gvfs: phones and players (mtp://), cameras (gphoto2://) and Apple devices
/// (afc://) as gvfs mounts them. A device's root URI is its mount root; the levels below are GIO's own
/// names of the files. Links are never followed; nothing is ever replaced. GIO never renames on a
/// collision, so its receipts name the target itself.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "os/device_items.h"

namespace os {

class GioDeviceShell final : public DeviceShell {
 public:
  base::Result<ShellItemInfo> stat_item(const std::string& parsing_name, std::stop_token cancel = {}) override;
  base::Result<std::vector<ShellItemInfo>> list_children(const std::string& parsing_name,
                                                         std::stop_token cancel = {}) override;
  base::Result<std::unique_ptr<ItemReader>> open_stream(const std::string& parsing_name) override;
  base::Status perform(FileActionKind action, const std::optional<std::string>& source, const std::string& target,
                       ProgressSink& sink) override;
};

/// The GIO address of a shell path: the "file" URI of an absolute local path, or the URI of a device item
/// below its device's root URI, each level escaped as GIO escapes it. Anything else fails with "Invalid
/// portable-device location" (kind `invalid_input`). Reads nothing from the device.
base::Result<std::string> shell_item_uri(const std::string& shell_path);

/// Runs a job on the main thread (GIO's volume monitor lives there).
using DeviceMainThreadRunner = std::function<void(std::function<void()>)>;

inline constexpr std::chrono::seconds kDiscoveryWait{5};

/// The URI schemes whose mounts are portable devices.
inline const std::vector<std::string>& portable_device_schemes() {
  static const std::vector<std::string> schemes{"mtp", "gphoto2", "afc"};
  return schemes;
}

/// The mounted devices: every mount of the volume monitor whose root URI has one of `schemes`, as its
/// top-level item (name: the mount's name). Asks the monitor on the main thread through `run_on_main` and
/// waits for the answer at most `kDiscoveryWait`; a main thread that does not answer by then (the program is
/// ending) gives none, so a discovery never holds its thread for good.
std::vector<ShellItemInfo> discover_devices(const DeviceMainThreadRunner& run_on_main,
                                            const std::vector<std::string>& schemes = portable_device_schemes());

}  // namespace os
