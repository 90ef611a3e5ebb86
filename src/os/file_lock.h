#pragma once
/// Advisory whole-file locks (flock) on lock files, shared with other processes of the same user. Every
/// descriptor here is close-on-exec, so a started program never inherits a lock. Nothing in the program
/// takes fcntl or open-file-description locks on these files: those would not conflict with flock, and on a
/// read-only descriptor they fail outright.

#include <chrono>
#include <string>

#include "os/files.h"
#include "os/unique_fd.h"

namespace os {

/// Opens `path` (created 0600 when missing; a link at `path` is refused) and takes an exclusive advisory
/// lock on it, waiting for other holders. The lock lasts until the returned descriptor is closed. Fails
/// with the errno of the open or the lock.
SysResult<UniqueFd> lock_file(const std::string& path);

/// Opens `path` (created 0600 when missing, never truncated, a link refused) and takes the exclusive lock
/// without waiting. EWOULDBLOCK: another descriptor holds it. After the lock, the descriptor must still be
/// the file at `path` (same device and inode): a file removed or replaced meanwhile fails with ESTALE (or
/// the errno of the path's stat), since a lock on an unlinked inode keeps nobody out.
SysResult<UniqueFd> try_lock_file(const std::string& path);

/// As `try_lock_file`, trying again every few milliseconds for up to `patience`; then fails with
/// EWOULDBLOCK. For short critical sections that several processes share.
SysResult<UniqueFd> lock_file_within(const std::string& path, std::chrono::milliseconds patience);

/// True when another descriptor holds the lock of `path` at this instant. Opens read-only without creating
/// (a missing file is held by nobody), takes and drops the lock; any other error counts as not held.
bool is_file_locked(const std::string& path);

}  // namespace os
