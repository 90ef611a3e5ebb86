/*
 * Sorts a mount table into what the user sees as volumes, by comparing text and device numbers
 * only. `shown_mounts` filters and orders the table, and `network_mount_places` builds on it,
 * while `mount_holding` searches whatever table it is given, unfiltered. The kind and name of a
 * volume are then worked out from a single entry. The order of the table carries meaning
 * throughout: a later entry lies on top of an earlier one at the same mount point.
 */
#include "volumes/mount_rules.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "vfs/vfs.h"

namespace volumes {

namespace {

// GLib's list of system file system types counts every tmpfs and overlay as system, which would hide a
// RAM disk the user mounted; this one names only kernel interfaces.
constexpr std::string_view kPseudoFileSystems[] = {
    "autofs",  "binfmt_misc", "bpf",       "cgroup", "cgroup2",    "configfs", "debugfs",    "devpts",
    "devtmpfs", "efivarfs",   "fusectl",   "hugetlbfs", "mqueue",  "nsfs",     "proc",       "pstore",
    "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",  "tracefs",   "nfsd",     "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs"};

constexpr std::string_view kNetworkFileSystems[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs"};

// FUSE helpers that reach another machine.
constexpr std::string_view kNetworkFuseHelpers[] = {"sshfs", "rclone", "davfs", "curlftpfs", "s3fs", "gcsfuse"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The slash check keeps the match at a component boundary: "/run/media" is below "/run",
// "/running" is not. A folder is not below itself, so callers test equality separately.
bool is_below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool in_system_folder(std::string_view mount_point) {
  for (std::string_view folder : {"/proc", "/sys", "/dev", "/run"}) {
    if (mount_point == folder || is_below(mount_point, folder)) {
      // "/run/media/disk" matches "/run" but is let through, while "/run/user/1000" counts as a
      // system mount.
      return folder == "/run" && (mount_point == "/run/media" || is_below(mount_point, "/run/media")) ? false
                                                                                                       : true;
    }
  }
  return false;
}

}  // namespace

bool is_pseudo_file_system(std::string_view file_system) { return listed(kPseudoFileSystems, file_system); }

bool is_network_file_system(std::string_view file_system) {
  if (listed(kNetworkFileSystems, file_system)) return true;
  // The five characters of "fuse." are cut off before the lookup, so "fuse.sshfs" is found as
  // "sshfs". "fuseblk" has no dot and fails the first test.
  return file_system.starts_with("fuse.") && listed(kNetworkFuseHelpers, file_system.substr(5));
}

std::vector<os::MountEntry> shown_mounts(const std::vector<os::MountEntry>& table) {
  // The last line per mount point is the mount on top, the one a path there reaches.
  std::map<std::string, std::size_t> top;
  // Later entries overwrite earlier ones. With autofs at index 3 and nfs at index 7, both on
  // "/nas", the entry becomes 7 and the nfs mount is the one that stays.
  for (std::size_t i = 0; i < table.size(); ++i) top[table[i].mount_point] = i;

  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const os::MountEntry& mount = table[i];
    if (top[mount.mount_point] != i || mount.mount_point.empty() || mount.mount_point.front() != '/') continue;
    if (is_pseudo_file_system(mount.file_system) || in_system_folder(mount.mount_point)) continue;
    kept.push_back(i);
  }
  // Among mounts of the same folder of one file system, the first mounted is the volume itself.
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> seen;
  std::vector<os::MountEntry> shown;
  for (std::size_t i : kept) {
    const os::MountEntry& mount = table[i];
    if (!seen.emplace(mount.major, mount.minor, mount.root).second) continue;
    shown.push_back(mount);
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const os::MountEntry& a, const os::MountEntry& b) { return a.mount_point < b.mount_point; });
  return shown;
}

std::vector<os::MountEntry> with_root_mount(std::vector<os::MountEntry> table, DeviceNumber root_device) {
  auto at_root = [](const os::MountEntry& mount) { return mount.mount_point == "/"; };
  if (std::any_of(table.begin(), table.end(), at_root)) return table;
  // The empty root keeps this entry's key in `shown_mounts` apart from that of a mount whose root
  // is "/" on the same device.
  os::MountEntry root{root_device.major, root_device.minor, "", "/", "", ""};
  auto same_device = std::find_if(table.begin(), table.end(), [&](const os::MountEntry& mount) {
    return mount.major == root_device.major && mount.minor == root_device.minor;
  });
  if (same_device != table.end()) {
    root.file_system = same_device->file_system;
    root.source = same_device->source;
  }
  // Inserting invalidates `same_device`, so its type and source have to be copied before this.
  table.insert(table.begin(), std::move(root));
  return table;
}

std::optional<os::MountEntry> mount_holding(const std::vector<os::MountEntry>& table, std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const os::MountEntry* best = nullptr;
  for (const os::MountEntry& mount : table) {
    if (!vfs::path_is_within(path, mount.mount_point)) continue;
    // `>=` lets the later of two equally long mount points win. For "/mnt/a/x", the mount points
    // "/", "/mnt" and "/mnt/a" have lengths 1, 4 and 6, so the last is chosen, and a second mount
    // on "/mnt/a" further down replaces it.
    if (best == nullptr || mount.mount_point.size() >= best->mount_point.size()) best = &mount;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// The order of the tests decides overlapping cases: a root folder on nfs is "system", and a disc
// in a removable drive is "optical".
std::string volume_kind(const os::MountEntry& mount, bool removable_disk) {
  if (mount.mount_point == "/") return "system";
  if (is_network_file_system(mount.file_system)) return "network";
  if (mount.file_system == "iso9660" || mount.file_system == "udf") return "optical";
  return removable_disk ? "removable" : "fixed";
}

std::string volume_name(const os::MountEntry& mount, std::string_view label) {
  if (!label.empty()) return std::string(label);
  if (mount.mount_point == "/") return std::string(kRootVolumeName);
  // Trailing slashes go first, since otherwise "/media/usb/" would give an empty name instead of
  // "usb".
  std::string_view point = mount.mount_point;
  while (point.size() > 1 && point.back() == '/') point.remove_suffix(1);
  return std::string(point.substr(point.rfind('/') + 1));
}

std::vector<vfs::Place> network_mount_places(const std::vector<os::MountEntry>& table) {
  std::vector<vfs::Place> places;
  for (const os::MountEntry& mount : shown_mounts(table)) {
    if (is_network_file_system(mount.file_system)) {
      places.push_back(vfs::Place{"network", volume_name(mount, {}), mount.mount_point});
    }
  }
  return places;
}

}  // namespace volumes
