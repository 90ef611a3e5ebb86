#include "webview/file_drop.h"

#include <cmath>

#include "base/json_read.h"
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

namespace {

struct DropPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

constexpr auto json_shape(const DropPosition*) {
  return base::json_record<DropPosition>("DropPosition", base::JsonForms::object,
                                         base::json_member<&DropPosition::x>("x"),
                                         base::json_member<&DropPosition::y>("y"));
}

struct FileDrop {
  std::vector<std::string> paths;
  DropPosition position;
};

/// {"paths","position":{"x","y"}}.
constexpr auto json_shape(const FileDrop*) {
  return base::json_record<FileDrop>("FileDrop", base::JsonForms::object,
                                     base::json_member<&FileDrop::paths>("paths"),
                                     base::json_member<&FileDrop::position>("position"));
}

}  // namespace

std::string file_drop_payload(const std::vector<std::string>& paths, double x, double y) {
  base::JsonWriter writer;
  base::write_json_value(writer, FileDrop{paths, {std::lround(x), std::lround(y)}});
  return writer.take();
}

}  // namespace webview
