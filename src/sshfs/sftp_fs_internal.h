#pragma once
// Helpers shared by the files of the SFTP location.

#include <string>

#include "base/result.h"
#include "sshfs/sftp_wire.h"

namespace sshfs {

inline constexpr std::uint32_t kChunkSize = 65'536;

/// Refuses an empty path (kind `invalid_input`).
base::Status require_path(const std::string& path);

/// The attributes a copy carries over: permission bits without the type, and the two times.
inline SftpAttributes copy_attributes(const SftpAttributes& source) {
  SftpAttributes applied;
  if (source.has(kAttrPermissions)) {
    applied.flags |= kAttrPermissions;
    applied.permissions = source.permissions & 07777;
  }
  if (source.has(kAttrAcModTime)) {
    applied.flags |= kAttrAcModTime;
    applied.atime = source.atime;
    applied.mtime = source.mtime;
  }
  return applied;
}

}  // namespace sshfs
