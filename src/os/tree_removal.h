#pragma once
/// Removal of whole trees, safe by construction: every step works relative to an open folder descriptor,
/// so no path is resolved twice; links are removed as links and never entered; a folder that is the root
/// of another mount is never entered (removing it fails with EBUSY); a folder is made writable for its
/// owner before its children go, so a read-only folder the user owns is no obstacle.

#include <functional>
#include <string>

#include "os/files.h"

namespace os {

/// Removes `name` in the folder `folder_fd` (or a path with `kCurrentFolder`) with everything inside it.
/// Stops at the first failure, leaving what was not yet removed. Returns nothing or the errno.
SysResult<void> remove_tree_at(int folder_fd, const std::string& name);

/// Decides whether an entry met by `remove_listed_tree_at` may go: its path relative to the removed item
/// ("" for the item itself, "a/b" below it, raw bytes) and its metadata (links not followed).
using RemovalFilter = std::function<bool(const std::string& relative, const FileStatus& status)>;

/// As `remove_tree_at`, but removes only entries the filter admits; an entry it refuses stays, and so does
/// every folder above it, whose removal then fails with ENOTEMPTY. A folder the filter refuses is not
/// entered. `recursive` false removes a folder only when it is empty.
SysResult<void> remove_listed_tree_at(int folder_fd, const std::string& name, bool recursive,
                                      const RemovalFilter& admit);

/// Removes `name` in `folder_fd` only while it is the item `expected` describes (device, inode and kind),
/// failing with `kNotSameItem` otherwise; a folder is entered only after its open descriptor proved to be
/// that folder, and (with `recursive`) goes with everything inside it, as `remove_tree_at`.
SysResult<void> remove_tree_if_same(int folder_fd, const std::string& name, const FileStatus& expected,
                                    bool recursive);

/// Removes the file `name` only while it is still the item with the identity of `expected` (device and
/// inode), so a partial copy is removed and never something that took its name meanwhile.
SysResult<void> remove_file_if_same(int folder_fd, const std::string& name, const FileStatus& expected);

}  // namespace os
