#pragma once
/// Whole reads and writes on a descriptor, over base's one retry of an interrupted system call. Every loop
/// that must move all of its bytes goes through these, so a short transfer or a signal never loses data and a
/// descriptor that takes nothing more ends the loop with an error instead of spinning.

#include <cstddef>

#include <sys/types.h>

#include "base/retry.h"
#include "os/files.h"

namespace os {

/// The retry of an interrupted call lives in base, so that the layers below os share it; os code names it
/// as its own.
using base::retry_interrupted;

/// Writes all `size` bytes of `data`, continuing after partial writes. Answers 0, or the errno of the write
/// that failed: EPIPE when the reader has gone (the program ignores SIGPIPE), EIO when a write takes nothing.
int write_all(int fd, const char* data, std::size_t size);

/// `write_all` at `offset` with pwrite; the descriptor's own position is left alone.
int write_all_at(int fd, const char* data, std::size_t size, off_t offset);

/// Reads until `size` bytes are in `buffer` or the file ends. Answers the bytes read (fewer than `size` only
/// at the end of the file), or the errno of the read that failed.
SysResult<std::size_t> read_full(int fd, char* buffer, std::size_t size);

/// `read_full` from `offset` with pread; the descriptor's own position is left alone.
SysResult<std::size_t> read_full_at(int fd, char* buffer, std::size_t size, off_t offset);

}  // namespace os
