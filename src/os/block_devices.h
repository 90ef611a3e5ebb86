#pragma once
/// Facts about block devices from sysfs and udev's links in /dev/disk.

#include <cstdint>
#include <map>
#include <string>

namespace os {

/// True when the disk that holds block device `major`:`minor` is removable: its sysfs "removable" attribute
/// is 1, or its device path runs through a USB bus (USB disks often report 0). A partition answers for its
/// disk. False when sysfs has no such device (tmpfs, network and other virtual file systems). `sysfs_root`
/// is "/sys" except in tests.
bool is_removable_block_device(std::uint32_t major, std::uint32_t minor, const std::string& sysfs_root = "/sys");

/// The file system labels that udev published as links in `by_label_folder`: the resolved device path
/// ("/dev/sdb1") to its label, with udev's "\x20"-style escapes undone. Empty when the folder is missing,
/// as it is wherever no udev daemon runs (containers).
std::map<std::string, std::string> block_device_labels(const std::string& by_label_folder = "/dev/disk/by-label");

}  // namespace os
