/*
 * Turns the block counts of one `statvfs` call into byte figures.
 */
#include "os/disk_space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "base/retry.h"

namespace os {

std::optional<DiskSpace> disk_space(const std::string& path) {
  struct statvfs figures {};
  const int status = base::retry_interrupted([&] { return ::statvfs(path.c_str(), &figures); });
  if (status != 0) return std::nullopt;
  DiskSpace space;
  space.total = static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize;
  space.free = static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
  // The cap keeps the unsigned subtraction from wrapping. With 100 blocks, 30 free and 4096-byte
  // fragments, used is 70 x 4096 = 286,720.
  space.used = static_cast<std::uint64_t>(figures.f_blocks - std::min(figures.f_bfree, figures.f_blocks)) *
               figures.f_frsize;
  return space;
}

}  // namespace os
