/*
 * Opens files and reads them by position, so reads that share a descriptor do not disturb each
 * other's offset.
 */
#include "os/file_reads.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/retry.h"

namespace os {

SysResult<UniqueFd> open_for_reading(const std::string& path) {
  const int fd = base::retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return tl::unexpected(errno);
  return UniqueFd(fd);
}

SysResult<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  // A short count is passed on as it is, so a caller that needs all `size` bytes must loop.
  const ssize_t got = base::retry_interrupted([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
  if (got < 0) return tl::unexpected(errno);
  return static_cast<std::size_t>(got);
}

}  // namespace os
