#pragma once
/// The path rules of FTP locations.

#include <string>
#include <string_view>

#include "base/path_segments.h"
#include "base/result.h"

namespace ftp {

/// An FTP path must begin with "/" and hold no "\" and no control character; otherwise "FTP: enter an
/// absolute slash-separated path without control characters".
[[nodiscard]] base::Status check_path(std::string_view path);

/// An FTP path names a place on the server, where ".." is the folder above, as the server reads it.
using base::normalize_slash_path;

namespace protocol {

/// The absolute server path of the location path `path`: the login directory for "/", else the login
/// directory without trailing "/" followed by the normalized path. Fails with `check_path`'s message.
[[nodiscard]] base::Result<std::string> server_path(std::string_view login_directory, std::string_view path);

}  // namespace protocol
}  // namespace ftp
