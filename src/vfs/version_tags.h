#pragma once
/// How the identities of items (`FileMeta::version_tag`) compare.

#include <optional>
#include <string>
#include <string_view>

namespace vfs {

/// Whether two version tags (absent when the location gives none) name the same version of an item: equal
/// texts, or texts that differ only in an HTTP entity tag's weak mark "W/". A server marks a tag weak while
/// its item changed within its clock's last tick and sends the same tag strong a moment later (Apache, whose
/// times are whole seconds): the mark says how far the tag may be trusted for ranges of bytes, not which
/// item or version it names.
inline bool same_version(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  const auto opaque = [](std::string_view tag) { return tag.substr(tag.starts_with("W/") ? 2 : 0); };
  return opaque(*a) == opaque(*b);
}

}  // namespace vfs
