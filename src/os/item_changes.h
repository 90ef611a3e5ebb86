#pragma once
/// The calls that make, open and finish single items of the local disk for copies, creation and streams.
/// None of them ever follows a link at the final name or opens an existing item for writing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/files.h"

namespace os {

/// Creates the new folder `name` in `folder_fd` with `mode` (less the umask); EEXIST when the name is taken.
SysResult<void> create_folder_at(int folder_fd, const std::string& name, std::uint32_t mode);

/// Opens the folder `name` in `folder_fd` for reading its entries and attributes, without following a
/// link at the name (ELOOP/ENOTDIR then).
SysResult<UniqueFd> open_folder_nofollow_at(int folder_fd, const std::string& name);

/// Creates the new file `name` in `folder_fd` open for writing (`read_too`: also for reading) with `mode`
/// (less the umask). Anything at the name, a dangling link included, fails with EEXIST: nothing is ever
/// followed, opened or truncated.
SysResult<UniqueFd> create_new_file_at(int folder_fd, const std::string& name, std::uint32_t mode,
                                       bool read_too = false);

/// Creates the symbolic link `name` in `folder_fd` holding exactly `target`; EEXIST when the name is taken.
SysResult<void> create_symlink_at(const std::string& target, int folder_fd, const std::string& name);

/// The failure of an open that found something other than a regular file (never a system errno).
inline constexpr int kNotRegularFile = -1;

/// Opens the regular file `name` in `folder_fd` for reading without following a link at the name (ELOOP);
/// anything else fails with `kNotRegularFile`.
SysResult<UniqueFd> open_file_nofollow_at(int folder_fd, const std::string& name);

/// As `open_file_nofollow_at`, with the opened file's whole status (`stat_fd`) in `status`: the one look
/// that proves a regular file was opened also answers what the caller asks of it next.
SysResult<UniqueFd> open_file_nofollow_at(int folder_fd, const std::string& name, FileStatus& status);

/// A regular file opened for reading, with its size as it was opened.
struct FileToRead {
  UniqueFd fd;
  std::uint64_t size = 0;
  /// What the open file's `fstat` told besides its size.
  std::uint32_t mode = 0;
  Timestamp modified;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// As `open_file_nofollow_at`, in two system calls (the open and the check that a regular file was opened)
/// where that one takes three: the descriptor keeps O_NONBLOCK, which a read of a regular file does not
/// heed on Linux. A read of it that fails with EAGAIN all the same is read again once `set_blocking`
/// cleared the flag (`read_blocking`).
SysResult<FileToRead> open_file_to_read_at(int folder_fd, const std::string& name);

/// Clears O_NONBLOCK of the open item.
SysResult<void> set_blocking(int fd);

/// As `read_some`; a read that would wait on a descriptor opened without waiting (EAGAIN) clears
/// O_NONBLOCK and is made again.
SysResult<std::size_t> read_blocking(int fd, char* buffer, std::size_t size);

/// Opens `path` for reading, links followed, and only when it is a regular file: anything else fails with
/// `kNotRegularFile` before a byte is read (a FIFO or device is opened without waiting and closed at once).
SysResult<UniqueFd> open_regular_file(const std::string& path);

/// Sets the permission bits (the low 12 bits of `mode`) of the open item.
SysResult<void> set_mode_fd(int fd, std::uint32_t mode);

/// Gives the open item the permission bits of the item it copies or saves. A volume that keeps no modes
/// (it refuses the change with EOPNOTSUPP or ENOTSUP, as the FUSE bridge of an SMB share does) shows its
/// own bits for every item: nothing of the item is lost, so that refusal is no failure.
SysResult<void> carry_mode_fd(int fd, std::uint32_t mode);

/// Sets the access and modification times of the open item.
SysResult<void> set_times_fd(int fd, const Timestamp& accessed, const Timestamp& modified);

/// Sets the modification time of the item at `path` itself (a link at the end is not followed), leaving
/// its access time as it is.
SysResult<void> set_modified_at(const std::string& path, const Timestamp& modified);

/// The timestamp `millis` milliseconds after (or before) 1970-01-01 UTC.
Timestamp timestamp_of_millis(std::int64_t millis);

/// Removes the item `name` of `folder_fd`: a folder (it must be empty) or anything else as a file.
SysResult<void> remove_at(int folder_fd, const std::string& name, bool is_folder);

/// Reads up to `size` bytes; 0 at the end. Retries interrupted calls.
SysResult<std::size_t> read_some(int fd, char* buffer, std::size_t size);

/// Writes up to `size` bytes; answers how many were written. Retries interrupted calls.
SysResult<std::size_t> write_some(int fd, const char* data, std::size_t size);

}  // namespace os

namespace os {

/// True when `mode` is that of a regular file.
bool is_regular_mode(std::uint32_t mode);

}  // namespace os

namespace os {

/// Closes the descriptor and reports close's own failure (a late write error on some file systems).
SysResult<void> close_fd(int fd);

}  // namespace os
