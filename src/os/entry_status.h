#pragma once
/// The metadata a measuring walk takes of each entry of a folder it reads: `stat_at` by a name that is
/// already a C string (a `FolderReader` view's), with the item's number of names.

#include <cstdint>

#include "os/files.h"

namespace os {

struct EntryStatus {
  FileStatus status;
  std::uint32_t links = 0;  ///< the names the item has: above 1, it may be met again under another
};

/// The status of `name` in the folder `folder_fd`, links followed or not.
SysResult<EntryStatus> entry_status_at(int folder_fd, const char* name, LinkMode mode);

}  // namespace os
