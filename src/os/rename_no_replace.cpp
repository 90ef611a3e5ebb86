/*
 * Each call tries one kernel rename and returns its errno on failure; only the no-replace form
 * goes on, after EINVAL, to a stat, link and unlink sequence.
 */
#include "os/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace os {

SysResult<void> rename_no_replace_at(int from_folder, const std::string& from, int to_folder,
                                     const std::string& to) {
  if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return tl::unexpected(errno);
  auto status = stat_at(from_folder, from, LinkMode::no_follow);
  if (!status) return tl::unexpected(status.error());
  // Folders cannot be hard-linked, so the same EINVAL is handed back.
  if (status->is_dir()) return tl::unexpected(EINVAL);
  // linkat fails with EEXIST on a taken name; flag 0 links a symlink itself, not its target.
  if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) return tl::unexpected(errno);
  // The new name already exists here, so an error leaves it in place.
  if (::unlinkat(from_folder, from.c_str(), 0) != 0) return tl::unexpected(errno);
  return {};
}

SysResult<void> exchange_at(int a_folder, const std::string& a, int b_folder, const std::string& b) {
  if (::renameat2(a_folder, a.c_str(), b_folder, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  return tl::unexpected(errno);
}

SysResult<void> rename_replacing_at(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) == 0) return {};
  return tl::unexpected(errno);
}

}  // namespace os
