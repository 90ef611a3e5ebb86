#include "webview/file_drop.h"

#include <cmath>

#include "base/json_write.h"
#include "base/unicode.h"
#include "os/uri_list.h"

namespace webview {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  for (std::string_view uri : os::uri_list_lines(text)) {
    auto path = os::local_path_of_file_uri(uri);
    if (!path || path->find('\0') != std::string::npos || !base::is_valid_utf8(*path)) continue;
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::string file_drop_payload(const std::vector<std::string>& paths, double x, double y) {
  base::JsonWriter writer;
  writer.begin_object().key("paths").begin_array();
  for (const std::string& path : paths) writer.value(path);
  writer.end_array()
      .key("position")
      .begin_object()
      .key("x").value(static_cast<std::int64_t>(std::lround(x)))
      .key("y").value(static_cast<std::int64_t>(std::lround(y)))
      .end_object()
      .end_object();
  return writer.take();
}

}  // namespace webview
