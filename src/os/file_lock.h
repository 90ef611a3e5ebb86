#pragma once
/// Advisory locks on lock files, shared with other processes of the same user.

#include <string>

#include "os/files.h"
#include "os/unique_fd.h"

namespace os {

/// Opens `path` (created 0600 when missing; a link at `path` is refused) and takes an exclusive advisory
/// lock on it, waiting for other holders. The lock lasts until the returned descriptor is closed. Fails
/// with the errno of the open or the lock.
SysResult<UniqueFd> lock_file(const std::string& path);

}  // namespace os
