#include "config/bookmarks.h"

#include <cstdio>

#include "base/unicode.h"

namespace config {
namespace {

using nlohmann::json;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<Bookmark> parse_gtk_line(std::string_view line) {
  constexpr std::string_view kScheme = "file://";
  const auto space = line.find(' ');
  const auto uri = line.substr(0, space);
  const auto label = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string path = percent_decode(uri.substr(kScheme.size()));
  // "file://host/x" would leave the relative text "host/x"; only local absolute paths are taken.
  if (!base::is_valid_utf8(path) || path.empty() || path.front() != '/') return std::nullopt;
  if (!base::is_valid_utf8(label)) return std::nullopt;
  std::string name(base::trim_white_space(label));
  if (name.empty()) {
    const auto component = final_component(path);
    if (!component) return std::nullopt;
    name = base::to_display_utf8(*component);
  }
  return Bookmark{std::move(name), std::move(path)};
}

}  // namespace

std::optional<std::string_view> final_component(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    const auto slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const auto component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (component == "..") return std::nullopt;
      return component;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return std::nullopt;
}

base::Result<std::vector<Bookmark>> bookmarks_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return base::fail(base::ErrorKind::invalid_input, "expected a list of bookmarks");
  std::vector<Bookmark> bookmarks;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& record = value[i];
    const std::string where = "bookmark " + std::to_string(i + 1) + ": ";
    if (record.is_object()) {
      for (const char* member : {"name", "path"}) {
        if (!record.contains(member)) return base::fail(base::ErrorKind::invalid_input, where + "missing " + member);
        if (!record[member].is_string()) {
          return base::fail(base::ErrorKind::invalid_input, where + member + " must be a string");
        }
      }
      bookmarks.push_back({record["name"].get<std::string>(), record["path"].get<std::string>()});
    } else if (record.is_array() && record.size() == 2 && record[0].is_string() && record[1].is_string()) {
      bookmarks.push_back({record[0].get<std::string>(), record[1].get<std::string>()});
    } else {
      return base::fail(base::ErrorKind::invalid_input,
                        where + "expected an object with name and path, or two strings");
    }
  }
  return bookmarks;
}

std::vector<Bookmark> parse_gtk_bookmarks(std::string_view text) {
  std::vector<Bookmark> bookmarks;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    auto line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto bookmark = parse_gtk_line(line)) bookmarks.push_back(std::move(*bookmark));
  }
  return bookmarks;
}

std::vector<Bookmark> read_gtk_bookmarks(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return {};
  std::string text;
  char buffer[8192];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || !base::is_valid_utf8(text)) return {};
  return parse_gtk_bookmarks(text);
}

}  // namespace config
