/*
 * Takes "/"-paths apart and joins them: names and parents are read after trailing "/" are cut, and
 * a trail is built by asking for parents until there is none.
 */
#include "vfs/slash_paths.h"

#include <algorithm>

#include "base/json_write.h"
#include "base/path_segments.h"
#include "base/unicode.h"

namespace vfs {
namespace {

// "/" is cut to empty text, which leaves a root with neither name nor parent. The answer views the
// caller's text.
std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string> parent_of(std::string_view path) {
  const auto parent = base::parent_path(without_trailing_slashes(path));
  if (!parent) return std::nullopt;
  return std::string(*parent);
}

base::Result<std::string> default_file_name(std::string_view path) {
  const std::string_view name = base::last_segment(without_trailing_slashes(path));
  if (name.empty()) return base::fail(base::ErrorKind::invalid_input, std::string(path) + " has no name");
  return std::string(name);
}

std::string default_display_name(std::string_view path) {
  auto name = default_file_name(path);
  return name ? *name : std::string(path);
}

std::vector<Crumb> slash_breadcrumbs(std::string_view path) {
  std::vector<Crumb> crumbs;
  std::optional<std::string> level = std::string(path);
  while (level) {
    crumbs.push_back(Crumb{default_display_name(*level), *level});
    // "/a/b" pushes "/a/b", "/a", "/", deepest first, hence the reversal below. `parent_of`
    // answers a new string, so `level` may be overwritten while it is read.
    level = parent_of(*level);
  }
  std::reverse(crumbs.begin(), crumbs.end());
  return crumbs;
}

std::string quoted(std::string_view text) {
  std::string out;
  base::append_json_string(out, base::excerpt(text));
  return out;
}

base::Result<std::string> join_slash_path(std::string_view folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return base::fail(base::ErrorKind::invalid_input, "invalid name: " + quoted(name));
  }
  std::string child(folder);
  // Adds "/" only where it is missing: "/" and "a" give "/a", not "//a".
  if (child.empty() || child.back() != '/') child += '/';
  child += name;
  return child;
}

}  // namespace vfs
