#pragma once
/// The mount table of this process, read from /proc/self/mountinfo. Reading it never touches a mounted file
/// system, so it cannot hang on a dead network mount.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

/// One line of the mount table.
struct MountEntry {
  std::uint32_t major = 0;  ///< device number of the mounted file system
  std::uint32_t minor = 0;
  std::string root;         ///< the folder of that file system that appears here ("/" unless a bind mount)
  std::string mount_point;  ///< where it appears, with the table's octal escapes undone
  std::string file_system;  ///< its type, such as "ext4", "tmpfs" or "fuse.sshfs"
  std::string source;       ///< the device or network target, such as "/dev/sda1" or "srv:/export"

  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

/// The entries of mountinfo text in table order. Malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

/// `parse_mountinfo` of /proc/self/mountinfo; empty when it cannot be read.
std::vector<MountEntry> read_mounts();

/// The mount point of the mount with the id `mount_id` (the first field of mountinfo text, the id statx
/// gives as `stx_mnt_id`), or none when the text holds no such mount.
std::optional<std::string> mount_point_of_id(std::string_view text, std::uint64_t mount_id);

/// A field with the table's escapes ("\040" for a space, "\011", "\012", "\134") turned back into bytes.
std::string unescape_mount_field(std::string_view field);

}  // namespace os
