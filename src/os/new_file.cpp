/*
 * Writes, unlinks and searches files by direct system calls, handing back errno on failure. The
 * three functions share no state. The writer reports its first error and removes the partial file;
 * the search carries a short tail between reads.
 */
#include "os/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "os/full_io.h"
#include "os/unique_fd.h"

namespace os {

SysResult<void> write_new_file(const std::string& path, std::string_view bytes) {
  const int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644); });
  // Returns before the unlink below, so a file that already held the name stays.
  if (fd < 0) return tl::unexpected(errno);
  int error = write_all(fd, bytes.data(), bytes.size());
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Linux frees the descriptor even on EINTR, and the bytes are already synced by then.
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

SysResult<bool> file_contains(const std::string& path, std::string_view token) {
  constexpr std::size_t kBuffer = 1 << 20;
  // An empty token would wrap `token.size() - 1` below.
  if (token.empty() || token.size() > kBuffer) return tl::unexpected(EINVAL);
  UniqueFd fd(retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.is_open()) return tl::unexpected(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return tl::unexpected(errno);
  if (!S_ISREG(status.st_mode)) return tl::unexpected(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  std::vector<char> buffer(kBuffer);
  std::size_t held = 0;
  while (true) {
    // `held` is below the token's length here, so there is room to read and 0 means end of file.
    const auto got = retry_interrupted([&] { return ::read(fd.get(), buffer.data() + held, kBuffer - held); });
    if (got < 0) return tl::unexpected(errno);
    if (got == 0) return false;
    held += static_cast<std::size_t>(got);
    if (::memmem(buffer.data(), held, token.data(), token.size()) != nullptr) return true;
    // The last bytes that could begin the token go to the front for the next read.
    const std::size_t carry = std::min(held, token.size() - 1);
    // A 4-byte token with 10 bytes held keeps bytes 7 to 9; with 4 held the ranges overlap, hence
    // memmove.
    std::memmove(buffer.data(), buffer.data() + held - carry, carry);
    held = carry;
  }
}

}  // namespace os
