/*
 * Wraps system calls on single disk items so that a failure comes back as an errno value inside
 * `SysResult`. Opening for reading is built in layers: `open_unblocked` opens without waiting,
 * `open_regular_unblocked` adds the check of what was opened, and `open_regular` makes reads wait
 * again. `open_file_to_read_at` stops at the middle layer, which is why `read_blocking` exists to
 * clear the flag when a read fails with EAGAIN.
 */
#include "os/item_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/retry.h"

namespace os {
namespace {

// Reads errno, so the system call must be the argument itself, with nothing run in between that
// could change errno.
SysResult<void> result_of(int rc) {
  if (rc != 0) return tl::unexpected(errno);
  return {};
}

// Takes ownership of `fd` when it is a valid descriptor; the same rule about errno holds as for
// `result_of`.
SysResult<UniqueFd> fd_result(int fd) {
  if (fd < 0) return tl::unexpected(errno);
  return UniqueFd(fd);
}

timespec timespec_of(const Timestamp& t) {
  timespec value{};
  value.tv_sec = static_cast<time_t>(t.seconds);
  value.tv_nsec = static_cast<long>(t.nanoseconds);
  return value;
}

}  // namespace

SysResult<void> create_folder_at(int folder_fd, const std::string& name, std::uint32_t mode) {
  return result_of(::mkdirat(folder_fd, name.c_str(), static_cast<mode_t>(mode)));
}

SysResult<UniqueFd> open_folder_nofollow_at(int folder_fd, const std::string& name) {
  return fd_result(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

SysResult<UniqueFd> create_new_file_at(int folder_fd, const std::string& name, std::uint32_t mode, bool read_too) {
  const int access = read_too ? O_RDWR : O_WRONLY;
  // O_CREAT with O_EXCL makes the check for a taken name and the creation one step, so of two
  // callers racing for a name just one succeeds.
  return fd_result(
      ::openat(folder_fd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
}

SysResult<void> create_symlink_at(const std::string& target, int folder_fd, const std::string& name) {
  return result_of(::symlinkat(target.c_str(), folder_fd, name.c_str()));
}

namespace {

/// Opens `name` for reading without waiting: a FIFO would otherwise wait for a writer.
SysResult<UniqueFd> open_unblocked(int folder_fd, const std::string& name, int extra_flags) {
  // O_NOCTTY keeps a terminal device found at the name from becoming the controlling terminal of
  // the process.
  return fd_result(::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags));
}

/// Makes the reads of a descriptor `open_unblocked` gave wait again.
SysResult<void> wait_again(int fd) { return result_of(::fcntl(fd, F_SETFL, O_RDONLY)); }

/// As `open_unblocked`, kept only when it is a regular file; the descriptor is still non-blocking.
SysResult<FileToRead> open_regular_unblocked(int folder_fd, const std::string& name, int extra_flags) {
  auto fd = open_unblocked(folder_fd, name, extra_flags);
  if (!fd) return tl::unexpected(fd.error());
  struct stat st;
  // The check asks the open descriptor, not the name, so replacing the item at the name after the
  // open cannot change the answer. On either failure below, `fd` closes the item as it goes out of
  // scope.
  if (::fstat(fd->get(), &st) != 0) return tl::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return tl::unexpected(kNotRegularFile);
  return FileToRead{std::move(*fd), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint32_t>(st.st_mode),
                    Timestamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)},
                    static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

/// As `open_regular_unblocked`, with reads that wait again.
SysResult<UniqueFd> open_regular(int folder_fd, const std::string& name, int extra_flags) {
  auto file = open_regular_unblocked(folder_fd, name, extra_flags);
  if (!file) return tl::unexpected(file.error());
  // Setting the flags to O_RDONLY alone clears O_NONBLOCK in one call, without reading the flags
  // first; F_SETFL ignores the access mode.
  if (auto waiting = wait_again(file->fd.get()); !waiting) return tl::unexpected(waiting.error());
  return std::move(file->fd);
}

}  // namespace

SysResult<UniqueFd> open_file_nofollow_at(int folder_fd, const std::string& name) {
  return open_regular(folder_fd, name, O_NOFOLLOW);
}

SysResult<UniqueFd> open_file_nofollow_at(int folder_fd, const std::string& name, FileStatus& status) {
  auto fd = open_unblocked(folder_fd, name, O_NOFOLLOW);
  if (!fd) return tl::unexpected(fd.error());
  auto opened = stat_fd(fd->get());
  if (!opened) return tl::unexpected(opened.error());
  if (!is_regular_mode(opened->mode)) return tl::unexpected(kNotRegularFile);
  if (auto waiting = wait_again(fd->get()); !waiting) return tl::unexpected(waiting.error());
  // Written only once every step has succeeded: on a failure the caller's `status` stays as it
  // was.
  status = *opened;
  return fd;
}

SysResult<FileToRead> open_file_to_read_at(int folder_fd, const std::string& name) {
  return open_regular_unblocked(folder_fd, name, O_NOFOLLOW);
}

SysResult<void> set_blocking(int fd) {
  // Unlike `wait_again`, this reads the flags first, because a descriptor from elsewhere may carry
  // others, such as O_APPEND, that must stay set.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return tl::unexpected(errno);
  return result_of(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
}

// With AT_FDCWD a relative path starts at the working directory, and without O_NOFOLLOW a link at
// the end is followed.
SysResult<UniqueFd> open_regular_file(const std::string& path) { return open_regular(AT_FDCWD, path, 0); }

SysResult<void> set_mode_fd(int fd, std::uint32_t mode) {
  // The mask drops the file type, so a whole `st_mode` may be passed: 0100644 becomes 0644.
  return result_of(::fchmod(fd, static_cast<mode_t>(mode & 07777)));
}

SysResult<void> carry_mode_fd(int fd, std::uint32_t mode) {
  auto moded = set_mode_fd(fd, mode);
  // Only these two codes are forgiven; any other, such as EPERM, still reaches the caller.
  if (!moded && (moded.error() == EOPNOTSUPP || moded.error() == ENOTSUP)) return {};
  return moded;
}

SysResult<void> set_times_fd(int fd, const Timestamp& accessed, const Timestamp& modified) {
  // The order is fixed by `futimens`: access time first, then modification time.
  const timespec times[2] = {timespec_of(accessed), timespec_of(modified)};
  return result_of(::futimens(fd, times));
}

SysResult<void> set_modified_at(const std::string& path, const Timestamp& modified) {
  timespec times[2] = {timespec_of(modified), timespec_of(modified)};
  // UTIME_OMIT in the nanoseconds makes the kernel ignore this whole entry, seconds included, so
  // the access time stays.
  times[0].tv_nsec = UTIME_OMIT;
  return result_of(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

Timestamp timestamp_of_millis(std::int64_t millis) {
  // Floor division, so that a time before 1970 keeps its nanoseconds within 0 to 999,999,999.
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  // Division in C++ rounds toward zero: -1500 gives -1 and a rest of -500, which becomes -2
  // seconds and 500 milliseconds, that is 500,000,000 nanoseconds.
  if (rest < 0) {
    seconds -= 1;
    rest += 1000;
  }
  return Timestamp{seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

SysResult<void> remove_at(int folder_fd, const std::string& name, bool is_folder) {
  // Without AT_REMOVEDIR the call refuses a folder, and with it anything else, so a wrong
  // `is_folder` fails and removes nothing.
  return result_of(::unlinkat(folder_fd, name.c_str(), is_folder ? AT_REMOVEDIR : 0));
}

SysResult<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  const ssize_t n = base::retry_interrupted([&] { return ::read(fd, buffer, size); });
  if (n < 0) return tl::unexpected(errno);
  return static_cast<std::size_t>(n);
}

SysResult<std::size_t> read_blocking(int fd, char* buffer, std::size_t size) {
  auto got = read_some(fd, buffer, size);
  // Data, the end of the file and other errors are passed on as they are; only EAGAIN leads to a
  // second read, which may then wait.
  if (got || got.error() != EAGAIN) return got;
  if (auto blocking = set_blocking(fd); !blocking) return tl::unexpected(blocking.error());
  return read_some(fd, buffer, size);
}

// The count may be less than `size`; a caller with more to write must go on from `data` plus that
// count.
SysResult<std::size_t> write_some(int fd, const char* data, std::size_t size) {
  const ssize_t n = base::retry_interrupted([&] { return ::write(fd, data, size); });
  if (n < 0) return tl::unexpected(errno);
  return static_cast<std::size_t>(n);
}

}  // namespace os

namespace os {

// Needs the file type bits of `st_mode`: bare permission bits such as 0644 give false.
bool is_regular_mode(std::uint32_t mode) { return S_ISREG(mode); }

}  // namespace os

namespace os {

// Not retried when interrupted: Linux has released the descriptor even then, and a second close
// could hit one that another thread has just been given. For the same reason no other owner may
// close `fd` afterwards.
SysResult<void> close_fd(int fd) { return result_of(::close(fd)); }

}  // namespace os
