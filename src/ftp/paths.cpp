/*
 * Checks location paths and maps them below the login directory, so that / means the login
 * directory itself rather than the server's root.
 */
#include "ftp/paths.h"

#include <vector>

#include "base/path_segments.h"
#include "base/unicode.h"

namespace ftp {

base::Status check_path(std::string_view path) {
  // An empty path fails on the missing leading slash.
  if (!path.starts_with('/') || path.find('\\') != std::string_view::npos || !base::is_valid_utf8(path) ||
      base::has_control(path)) {
    return base::fail(base::ErrorKind::invalid_input,
                      "FTP: enter an absolute slash-separated path without control characters");
  }
  return {};
}

namespace protocol {

// With login directory /home/u/, the path /docs gives /home/u/docs; with login directory / the
// loop leaves an empty prefix, giving /docs and not //docs.
base::Result<std::string> server_path(std::string_view login_directory, std::string_view path) {
  if (auto checked = check_path(path); !checked) return base::fail(checked.error());
  const std::string normalized = normalize_slash_path(path);
  if (normalized == "/") return std::string(login_directory);
  while (login_directory.ends_with('/')) login_directory.remove_suffix(1);
  return std::string(login_directory) + normalized;
}

}  // namespace protocol
}  // namespace ftp
