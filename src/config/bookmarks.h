#pragma once
/// Older bookmark lists that the first loads take into the sidebar: "bookmarks.json" of older versions and
/// the desktop's own GTK bookmarks file (read, never written).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace config {

struct Bookmark {
  std::string name;
  std::string path;

  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

/// The records of a "bookmarks.json" value: an array whose elements are objects with the strings "name" and
/// "path" (other members ignored) or arrays of exactly two strings, name then path. Anything else fails with
/// a message that says what is wrong.
[[nodiscard]] base::Result<std::vector<Bookmark>> bookmarks_from_json(const nlohmann::json& value);

/// The bookmarks of a GTK bookmarks text, in line order. A line is a "file://" URI, optionally one space and a
/// label. Lines with another scheme, a decoded path that is not valid UTF-8 or not absolute, or a path without
/// a final component when there is no label, are skipped. The name is the trimmed label, else the path's
/// final component.
std::vector<Bookmark> parse_gtk_bookmarks(std::string_view text);

/// The GTK bookmarks file's bookmarks; empty when the file cannot be read or is not UTF-8 text.
std::vector<Bookmark> read_gtk_bookmarks(const std::string& path);

/// The last component of `path` that is neither empty nor "."; none for "/" and for a path whose last such
/// component is "..".
std::optional<std::string_view> final_component(std::string_view path);

}  // namespace config
