#pragma once
/// The rename that never replaces anything, and the exchange of two names.

#include <string>

#include "os/files.h"

namespace os {

/// Renames `from` (relative to `from_folder`) to `to` (relative to `to_folder`), failing with EEXIST when
/// `to` is taken (by anything, an empty folder or a dangling link included) and with EXDEV across mounts.
/// Where the file system lacks the no-replace flag (EINVAL), a file or link is renamed by a hard link and
/// the removal of the old name, which is just as exclusive; a folder is then refused with EINVAL.
SysResult<void> rename_no_replace_at(int from_folder, const std::string& from, int to_folder, const std::string& to);

/// Trades the items at `a` (relative to `a_folder`) and `b` (relative to `b_folder`) in one step: neither name
/// is ever missing, nothing is replaced or followed. Fails with ENOENT when either is missing, EINVAL where
/// the file system cannot exchange, EXDEV across mounts.
SysResult<void> exchange_at(int a_folder, const std::string& a, int b_folder, const std::string& b);

/// Renames `from` to `to` (each relative to its folder), replacing what `to` names; a link at `to` is
/// replaced, never followed.
SysResult<void> rename_replacing_at(int from_folder, const std::string& from, int to_folder, const std::string& to);

inline SysResult<void> rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_at(kCurrentFolder, from, kCurrentFolder, to);
}

}  // namespace os
