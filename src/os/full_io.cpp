/*
 * Two loops, one writing and one reading, count the bytes moved so far, and the public functions
 * give them the system call to repeat as a lambda. Each step receives that count: the positioned
 * calls add it to their offset, while the plain ones ignore it because the kernel advances the
 * descriptor's position.
 */
#include "os/full_io.h"

#include <unistd.h>

#include <algorithm>

namespace os {
namespace {

/// One step writes at most this much: Linux moves at most 0x7ffff000 bytes per call anyway, and the count
/// stays within ssize_t.
constexpr std::size_t kLargestStep = std::size_t{1} << 30;

template <class Step>
int write_steps(const char* data, std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    // With 2.5 GiB to write, full steps take 1 GiB, 1 GiB and 0.5 GiB; a short write only makes
    // the next step start earlier.
    const std::size_t chunk = std::min(size - done, kLargestStep);
    const ssize_t wrote = retry_interrupted([&] { return step(data + done, chunk, done); });
    // Bytes written by earlier steps stay written, and the caller does not learn how many.
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

template <class Step>
SysResult<std::size_t> read_steps(char* buffer, std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t chunk = std::min(size - done, kLargestStep);
    const ssize_t got = retry_interrupted([&] { return step(buffer + done, chunk, done); });
    if (got < 0) return tl::unexpected(errno);
    // Zero means end of file here, so the short count is a success.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

int write_all(int fd, const char* data, std::size_t size) {
  return write_steps(data, size, [fd](const char* from, std::size_t count, std::size_t) {
    return ::write(fd, from, count);
  });
}

int write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
  return write_steps(data, size, [fd, offset](const char* from, std::size_t count, std::size_t done) {
    return ::pwrite(fd, from, count, offset + static_cast<off_t>(done));
  });
}

SysResult<std::size_t> read_full(int fd, char* buffer, std::size_t size) {
  return read_steps(buffer, size, [fd](char* into, std::size_t count, std::size_t) {
    return ::read(fd, into, count);
  });
}

SysResult<std::size_t> read_full_at(int fd, char* buffer, std::size_t size, off_t offset) {
  return read_steps(buffer, size, [fd, offset](char* into, std::size_t count, std::size_t done) {
    return ::pread(fd, into, count, offset + static_cast<off_t>(done));
  });
}

}  // namespace os
