/*
 * Splits, joins and renames slash-separated paths purely as text, without consulting a file
 * system. Splitting yields views into the caller's path, so that text must outlive them;
 * normalizing is a split that resolves dots followed by a rooted join.
 */
#include "base/path_segments.h"

#include <string>

namespace base {

std::optional<std::vector<std::string_view>> split_path(std::string_view path, DotSegments rule,
                                                        std::string_view separators) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The bound includes size() so that an empty path still ends cleanly: the last segment sets
  // start to size() + 1, which stops the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    if (rule != DotSegments::keep && (segment == "." || segment == "..")) {
      if (rule == DotSegments::refuse || (segment == ".." && rule == DotSegments::refuse_parent)) {
        return std::nullopt;
      }
      // At the top there is nothing to remove and ".." just vanishes: "/../a/../b" leaves only
      // "b".
      if (segment == ".." && !segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  return segments;
}

std::string normalize_slash_path(std::string_view path) {
  // The pop rule never refuses, so the result can be dereferenced unchecked.
  return rooted_path(*split_path(path, DotSegments::pop));
}

std::string rooted_path(const std::vector<std::string_view>& segments) {
  if (segments.empty()) return "/";
  std::string path;
  for (const std::string_view segment : segments) {
    path += '/';
    path += segment;
  }
  return path;
}

std::optional<std::string_view> parent_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  // A slash at position 0 is itself the parent, so "/a" gives "/" rather than an empty text.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string child_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string copy_name(std::string_view name, int attempt) {
  // Searching from position 1 keeps a leading dot in the stem: ".profile" has no other dot and
  // becomes ".profile (copy)".
  const std::size_t dot = name.size() > 1 ? name.find('.', 1) : std::string_view::npos;
  std::string candidate(name.substr(0, dot));
  candidate += attempt <= 1 ? std::string(" (copy)") : " (copy " + std::to_string(attempt) + ")";
  if (dot != std::string_view::npos) candidate += name.substr(dot);
  return candidate;
}

}  // namespace base
