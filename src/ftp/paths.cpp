#include "ftp/paths.h"

#include <vector>

#include "base/unicode.h"

namespace ftp {

base::Status check_path(std::string_view path) {
  if (!path.starts_with('/') || path.find('\\') != std::string_view::npos || !base::is_valid_utf8(path) ||
      base::has_control(path)) {
    return base::fail(base::ErrorKind::invalid_input,
                      "FTP: enter an absolute slash-separated path without control characters");
  }
  return {};
}

std::string normalize_slash_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

}  // namespace ftp
