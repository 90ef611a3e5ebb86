/*
 * Takes exclusive flock locks by waiting, by a single try or by polling, and probes whether one is
 * held. The polling form loops over the single try, and flock is reached through one helper that
 * restarts interrupted calls. The returned descriptor owns the lock, and a failure return closes
 * it.
 */
#include "os/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "base/retry.h"

namespace os {
namespace {

constexpr std::chrono::milliseconds kRetryInterval{5};

int flock_retrying(int fd, int operation) {
  return base::retry_interrupted([&] { return ::flock(fd, operation); }) == 0 ? 0 : errno;
}

}  // namespace

SysResult<UniqueFd> lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_open()) return tl::unexpected(errno);
  if (int error = flock_retrying(fd.get(), LOCK_EX); error != 0) return tl::unexpected(error);
  return fd;
}

SysResult<UniqueFd> try_lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_open()) return tl::unexpected(errno);
  if (int error = flock_retrying(fd.get(), LOCK_EX | LOCK_NB); error != 0) return tl::unexpected(error);
  struct stat held {};
  struct stat named {};
  // Another process may unlink or replace the file between the open and the lock, so the locked
  // inode is compared with the one the path names now.
  if (::fstat(fd.get(), &held) != 0) return tl::unexpected(errno);
  if (::stat(path.c_str(), &named) != 0) return tl::unexpected(errno);
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return tl::unexpected(ESTALE);
  return fd;
}

SysResult<UniqueFd> lock_file_within(const std::string& path, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto locked = try_lock_file(path);
    // Held and replaced can both pass with time, and the next round opens the path afresh; other
    // errors end the loop.
    if (locked || (locked.error() != EWOULDBLOCK && locked.error() != ESTALE)) return locked;
    // Checked after a try, so zero patience still tries once; a last ESTALE also becomes
    // EWOULDBLOCK.
    if (std::chrono::steady_clock::now() >= deadline) return tl::unexpected(EWOULDBLOCK);
    std::this_thread::sleep_for(kRetryInterval);
  }
}

bool is_file_locked(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.is_open()) return false;
  const int error = flock_retrying(fd.get(), LOCK_EX | LOCK_NB);
  if (error == 0) {
    (void)flock_retrying(fd.get(), LOCK_UN);
    return false;
  }
  return error == EWOULDBLOCK;
}

}  // namespace os
