/*
 * Turns two bookmark sources, a parsed JSON list and the desktop's GTK text, into name and path
 * pairs. The JSON side is strict: one bad record fails the whole list. The GTK side is lenient: a
 * line that yields no usable bookmark is dropped and the rest go on, and a failed read gives an
 * empty list. Nothing is written or kept between calls, so the functions can be called in any
 * order.
 */
#include "config/bookmarks.h"

#include "base/unicode.h"
#include "os/gtk_bookmarks.h"
#include "os/whole_file.h"
#include "vfs/recycle_bin_fs.h"

namespace config {
namespace {

using nlohmann::json;

std::optional<Bookmark> bookmark_of(const os::GtkBookmark& line) {
  constexpr std::string_view kScheme = "file://";
  const std::string_view uri = line.uri;
  const std::string_view label = line.label;
  if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  // The checks come after decoding because an escape can hide bytes that the URI text does not
  // show: "%FF" is plain ASCII but decodes to a byte that is not UTF-8.
  std::string path = vfs::percent_decode(uri.substr(kScheme.size()));
  // "file://host/x" would leave the relative text "host/x"; only local absolute paths are taken.
  if (!base::is_valid_utf8(path) || path.empty() || path.front() != '/') return std::nullopt;
  if (!base::is_valid_utf8(label)) return std::nullopt;
  std::string name(base::trim_white_space(label));
  // A label made of white space counts as no label, so the name then comes from the path; for "/"
  // there is no component and the line is dropped.
  if (name.empty()) {
    const auto component = final_component(path);
    if (!component) return std::nullopt;
    name = base::to_display_utf8(*component);
  }
  return Bookmark{std::move(name), std::move(path)};
}

}  // namespace

std::optional<std::string_view> final_component(std::string_view path) {
  // Walks from the end, with `end` one past the component being looked at. For "/home/ann/." it
  // starts at 11, skips ".", moves `end` to the slash at 9 and returns "ann" from 6 to 9. The
  // result is a view into `path`, so it must not outlive that text.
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
    // Positions in messages count from 1, so the element at index 0 is "bookmark 1".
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
  for (const os::GtkBookmark& line : os::parse_gtk_bookmarks(text)) {
    if (auto bookmark = bookmark_of(line)) bookmarks.push_back(std::move(*bookmark));
  }
  return bookmarks;
}

std::vector<Bookmark> read_gtk_bookmarks(const std::string& path) {
  const auto text = os::read_file(path, 1 << 20);
  if (!text || !base::is_valid_utf8(*text)) return {};
  return parse_gtk_bookmarks(*text);
}

}  // namespace config
