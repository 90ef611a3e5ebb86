#pragma once
/// Reading a regular file by position: the archive readers open an archive once and read it at offsets of
/// their own, so several readers may share nothing but the path. Failures are errno values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/files.h"
#include "os/unique_fd.h"

namespace os {

/// Opens `path` for reading only (links followed, close-on-exec). Other programs may still write, rename or
/// delete the file while it is open.
SysResult<UniqueFd> open_for_reading(const std::string& path);

/// Reads up to `size` bytes at `offset` without moving the descriptor's position; 0 at the end of the file.
/// Interrupted calls are retried.
SysResult<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);

}  // namespace os
