#include "os/file_reads.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace os {

SysResult<UniqueFd> open_for_reading(const std::string& path) {
  while (true) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return tl::unexpected(errno);
  }
}

SysResult<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  while (true) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return tl::unexpected(errno);
  }
}

}  // namespace os
