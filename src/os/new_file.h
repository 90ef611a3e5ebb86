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
