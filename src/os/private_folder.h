#pragma once
/// Folders that only their owner may enter.

#include <string>

#include "base/result.h"

namespace os {

/// Creates `path` and every missing ancestor with mode 0700 (an existing folder keeps its mode). `path` must
/// be absolute. Fails with the system's error and the path that could not be made, for example
/// "cannot create /x/y: Permission denied"; a path component that exists and is no folder gives "Not a
/// directory".
[[nodiscard]] base::Status make_private_folders(const std::string& path);

}  // namespace os
