#pragma once
/// A file written whole under a name that was free: the one way a finished result is first put on disk
/// before it is moved to the name the user sees.

#include <string>
#include <string_view>

#include "os/files.h"

namespace os {

/// Creates `path` as a new regular file (mode 0644 less the umask), never over an existing item and never
/// through a link, writes all of `bytes`, forces them to disk and closes it. Gives the errno: EEXIST when
/// the name is taken (nothing was touched); after any failure past the create the file is removed again.
SysResult<void> write_new_file(const std::string& path, std::string_view bytes);

/// Removes the file (not a folder) at `path`; the errno of `unlink` on failure.
SysResult<void> remove_file(const std::string& path);

}  // namespace os

namespace os {

/// Whether the regular file at `path` holds `token` (at most 1 MiB long) anywhere, read once from start to
/// end through one 1 MiB buffer; a token split between two reads is found. The open does not block, and
/// anything but a regular file fails with EINVAL before a byte is read, so a FIFO never holds the caller.
SysResult<bool> file_contains(const std::string& path, std::string_view token);

}  // namespace os
