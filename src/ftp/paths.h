#pragma once
/// The path rules of FTP locations.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ftp {

/// An FTP path must begin with "/" and hold no "\" and no control character; otherwise "FTP: enter an
/// absolute slash-separated path without control characters".
[[nodiscard]] base::Status check_path(std::string_view path);

/// `path` with empty and "." segments dropped and each ".." removing the segment before it (never climbing
/// above "/"); the result begins with "/" and has no trailing "/" ("/" alone stays "/").
std::string normalize_slash_path(std::string_view path);

}  // namespace ftp
