#pragma once
/// Size and free space of the file system that holds a path.

#include <cstdint>
#include <optional>
#include <string>

namespace os {

struct DiskSpace {
  std::uint64_t total = 0;  ///< bytes of the file system
  std::uint64_t free = 0;   ///< bytes this user may still write (reserved blocks left out)
  std::uint64_t used = 0;   ///< bytes in use: blocks less all free blocks, reserved ones included (df's "Used")

  friend bool operator==(const DiskSpace&, const DiskSpace&) = default;
};

/// statvfs of `path`: total = blocks x fragment size, free = blocks available to unprivileged users x
/// fragment size and used = (blocks - free blocks) x fragment size (the figures `df -B1 --output=size,avail,used`
/// shows). None when the call fails. On a hung
/// network file system this call never returns: callers that must answer in time run it on a thread
/// that may be abandoned.
std::optional<DiskSpace> disk_space(const std::string& path);

}  // namespace os
