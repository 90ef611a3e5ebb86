#pragma once
/// Taking a mounted volume away from the computer: a network share is disconnected, an optical disc is
/// unmounted and ejected, and any other drive has every mounted file system of its disk unmounted and is
/// then powered off ("safely remove"). The drive is found through UDisks2 on the system bus; where UDisks2
/// does not answer, the volume is only unmounted (`umount2`) and nothing is powered off.
///
/// Blocking: run it on a blocking worker. A failed removal leaves the volume as it was as far as the
/// system allows (a drive whose first file system was unmounted and whose second refused stays with the
/// second mounted).

#include <optional>
#include <string>

namespace os {

inline constexpr std::string_view kUnidentifiedDrive = "The system could not identify this volume's drive";
inline constexpr std::string_view kRemovalNotPermitted = "The system did not permit safe removal of this device";

/// What the removal takes of a volume row.
struct EjectRequest {
  std::string device;       ///< the mount source as the mount table gives it ("/dev/sdb1", "server:/export")
  std::string mount_point;  ///< the volume's local root path
  std::string kind;         ///< "network", "optical", "removable", "fixed" or "system"
};

/// None when the volume was disconnected, ejected or removed; otherwise the message:
/// - network: "Could not disconnect this network drive: {} (os error N)" or the desktop's own text of a
///   GIO mount that refused;
/// - no UDisks2 drive holds the volume: `kUnidentifiedDrive`;
/// - UDisks2 refused for want of authorisation: `kRemovalNotPermitted`;
/// - any other refusal: "The system could not safely remove this device ({name}: {message}). Close files
///   and terminals on it, then try again." with the D-Bus error name and message ("os error N" and the
///   system's text when the plain unmount refused).
std::optional<std::string> eject_volume(const EjectRequest& request);

}  // namespace os
