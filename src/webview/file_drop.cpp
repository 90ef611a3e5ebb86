#include "webview/file_drop.h"

#include <cmath>
#include <optional>

#include "base/json_write.h"
#include "base/unicode.h"

namespace webview {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percent_decode(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  if (uri.size() < 7 || base::ascii_lower(uri.substr(0, 7)) != "file://") return std::nullopt;
  std::string_view rest = uri.substr(7);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string host = base::ascii_lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  if (std::size_t end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
  std::string path;
  if (!percent_decode(encoded, path)) return std::nullopt;
  if (path.find('\0') != std::string::npos || !base::is_valid_utf8(path)) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_from_file_uri(line)) paths.push_back(std::move(*path));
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
