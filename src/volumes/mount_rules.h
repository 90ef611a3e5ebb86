#pragma once
/// Which mounts are volumes the user cares about, and what kind each one is. Pure functions of the mount
/// table: nothing here touches a file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/mounts.h"
#include "vfs/interface_records.h"

namespace volumes {

/// The name of the volume mounted at "/" when no label names it.
inline constexpr std::string_view kRootVolumeName = "File System";

/// Kernel interfaces mounted as file systems (proc, sysfs, cgroup2, tracefs, ...): never volumes.
bool is_pseudo_file_system(std::string_view file_system);

/// Network file systems: nfs, nfs4, cifs, smb3 and the FUSE types that reach another machine
/// (fuse.sshfs, fuse.rclone, ...). Changes made on the server never reach this computer's notifications,
/// and a stopped server can hang any call on them. Local FUSE types (fuseblk for NTFS and exFAT disks) are
/// not network file systems.
bool is_network_file_system(std::string_view file_system);

/// The mounts shown as volumes, in byte order of their mount points ("/" first):
/// - pseudo file systems and mounts below /proc, /sys, /dev and /run (except /run/media) are left out;
/// - of stacked mounts on one mount point only the last, the one visible there, stays;
/// - a mount that shows the same folder of the same file system (device number and root) as an earlier
///   one is a bind duplicate and is left out. Btrfs subvolumes differ in root and stay.
std::vector<os::MountEntry> shown_mounts(const std::vector<os::MountEntry>& table);

/// A device number as the mount table and the file system's metadata give it.
struct DeviceNumber {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

/// The table as seen from this process's root folder, which is always on some volume: when no entry's
/// mount point is "/" (in a chroot, or a container whose root folder is not itself a mount point), an entry
/// for "/" on `root_device` goes first, with the file system type and source of the first other mount of
/// that device (both empty when none is listed). Its root is left empty: which folder of its file system
/// this process sees as "/" is not known, so no other mount is taken for a bind duplicate of it. A table
/// with "/" is given back as it is.
std::vector<os::MountEntry> with_root_mount(std::vector<os::MountEntry> table, DeviceNumber root_device);

/// The mount that holds `path` (an absolute path, compared as text at "/" boundaries): the last-mounted
/// entry with the longest mount point that contains it. None for a relative path or an empty table.
std::optional<os::MountEntry> mount_holding(const std::vector<os::MountEntry>& table, std::string_view path);

/// "system" for "/", "network" for network file systems, "optical" for iso9660 and udf, "removable" when
/// `removable_disk`, else "fixed".
std::string volume_kind(const os::MountEntry& mount, bool removable_disk);

/// The label when there is one, else `kRootVolumeName` for "/", else the mount point's last component.
std::string volume_name(const os::MountEntry& mount, std::string_view label);

/// The shown mounts (`shown_mounts`) of network file systems as places: kind "network", the volume's name
/// without a label, the mount point as path; in the order of `shown_mounts`.
std::vector<vfs::Place> network_mount_places(const std::vector<os::MountEntry>& table);

}  // namespace volumes
