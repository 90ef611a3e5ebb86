#include "webdav/paths.h"

#include "base/unicode.h"
#include "remote/url.h"

namespace webdav {

base::Result<std::string> decode_resource_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    const std::string decoded = remote::percent_decode(segment);
    if (!base::is_valid_utf8(decoded)) {
      return base::fail(base::ErrorKind::invalid_input, "WebDAV: invalid UTF-8 in resource address");
    }
    if (decoded == "." || decoded == ".." || decoded.find('/') != std::string::npos || base::has_control(decoded)) {
      return base::fail(base::ErrorKind::invalid_input, "WebDAV: invalid resource address");
    }
    out += "/" + decoded;
  }
  return out.empty() ? "/" : out;
}

}  // namespace webdav
