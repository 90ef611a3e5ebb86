/*
 * Fills the portable status fields and the link count from a single `statx` call, relative to an
 * open folder.
 */
#include "os/entry_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace os {

SysResult<EntryStatus> entry_status_at(int folder_fd, const char* name, LinkMode mode) {
  // With `no_follow` a symbolic link is described itself; otherwise its target is, and a dangling
  // link fails with ENOENT.
  const int flags = mode == LinkMode::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  struct statx sx;
  if (::statx(folder_fd, name, flags, STATX_BASIC_STATS, &sx) != 0) return tl::unexpected(errno);
  EntryStatus entry;
  FileStatus& status = entry.status;
  status.mode = sx.stx_mode;
  status.size = sx.stx_size;
  status.blocks = sx.stx_blocks;
  status.device_major = sx.stx_dev_major;
  status.device_minor = sx.stx_dev_minor;
  status.inode = sx.stx_ino;
  status.uid = sx.stx_uid;
  status.gid = sx.stx_gid;
  status.modified = Timestamp{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  entry.links = sx.stx_nlink;
  return entry;
}

}  // namespace os
