/*
 * Builds the map of inner paths from members added one at a time. new_entries starts it with the
 * root, so an archive without members still has a folder. add_member turns a name into a path,
 * links that path into its parents and then fills in its own entry, so the outcome for a repeated
 * path depends on what the map already holds.
 */
#include "archive_formats/member_table.h"

#include <utility>

#include "base/path_segments.h"
#include "base/unicode.h"
#include "vfs/slash_paths.h"

namespace archive_formats::formats {

Entries new_entries() {
  Entries entries;
  entries.emplace("/", Member::folder());
  return entries;
}

std::optional<std::string> normalize_member_path(std::string_view name) {
  // A member name comes from the archive: ".." would leave it, so the member is refused, never resolved.
  const auto parts = base::split_path(name, base::DotSegments::refuse_parent, "/\\");
  if (!parts || parts->empty()) return std::nullopt;
  for (const std::string_view part : *parts) {
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
  }
  return base::rooted_path(*parts);
}

void add_member(Entries& entries, const ArchiveMember& member, std::optional<MemberSource> source) {
  const std::string name = base::to_display_utf8(member.name);
  auto path = normalize_member_path(name);
  if (!path) return;
  // Looks at the name before normalization, which drops the trailing separator: "docs/" counts as
  // a folder even when its kind says file.
  const bool is_dir =
      member.kind == MemberKind::directory || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
  std::optional<std::uint32_t> mode;
  if (member.mode && (*member.mode & 0777) != 0) mode = *member.mode & 07777;

  // Link the path into its parents from the bottom up; once a parent already lists the child, everything
  // above is in place.
  std::string current = *path;
  // For "/docs/b.txt" after "/docs/a.txt", "b.txt" is new in "/docs", but "docs" is already listed
  // in "/", so the climb stops there.
  while (auto parent = vfs::parent_of(current)) {
    auto child_name = vfs::default_file_name(current);
    Member& folder = entries[*parent];
    if (!folder.is_dir) folder = Member::folder();
    if (!folder.children.insert(child_name ? std::move(*child_name) : std::string()).second) break;
    current = std::move(*parent);
  }

  Member& entry = entries[*path];
  // Leaves `children` alone, because members below this folder may have come before it.
  if (is_dir) {
    entry.is_dir = true;
    entry.modified = member.modified;
    entry.mode = mode;
    entry.source.reset();
    entry.size = 0;
    return;
  }
  if (entry.is_dir) return;
  entry.modified = member.modified;
  // Reads `source` before the next statement moves it away.
  entry.size = source ? member.size.value_or(0) : 0;
  entry.source = std::move(source);
  entry.mode = mode;
  entry.children.clear();
}

bool has_image_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = base::ascii_lower(file_name.substr(dot + 1));
  for (const char* image : {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico"}) {
    if (extension == image) return true;
  }
  return false;
}

}  // namespace archive_formats::formats
