#include "os/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/full_io.h"

namespace os {

SysResult<void> write_new_file(const std::string& path, std::string_view bytes) {
  const int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644); });
  if (fd < 0) return tl::unexpected(errno);
  int error = write_all(fd, bytes.data(), bytes.size());
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return tl::unexpected(error);
  }
  return {};
}

SysResult<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return tl::unexpected(errno);
  return {};
}

}  // namespace os
