#pragma once
/// Drive items as the location keeps them: the kind of each item, its display name (a valid path segment),
/// its size and times, and the row a listing shows.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gdrive/records.h"
#include "vfs/records.h"

namespace gdrive {

enum class DriveNodeKind { Folder, File, ExportedDocument, BrowserOnlyDocument, VirtualFolder };

/// A Google document type that downloads as an Office or image file.
struct ExportFormat {
  std::string_view google_type;
  std::string_view export_type;
  std::string_view extension;
};

/// The export table: documents, spreadsheets, presentations and drawings.
const std::vector<ExportFormat>& export_formats();

/// One item or virtual folder of a cached listing.
struct DriveNode {
  std::optional<std::int64_t> modified;  ///< milliseconds since 1970-01-01 UTC
  std::optional<std::int64_t> created;
  DriveNodeKind kind = DriveNodeKind::File;
  const ExportFormat* export_format = nullptr;  ///< set for an exported document
  std::string id;         ///< the item itself (a shortcut's own id)
  std::string target_id;  ///< whose content or children are read (a followed shortcut's target)
  std::string name;       ///< the display name, unique in its folder's listing
  std::optional<std::string> drive_id;
  std::optional<std::string> owner;
  std::uint64_t size = 0;
  bool is_shortcut = false;
  bool editable = false;

  bool is_folder() const { return kind == DriveNodeKind::Folder || kind == DriveNodeKind::VirtualFolder; }
};

/// The name an item is listed under: "/" shown as U+FF0F, NUL removed, "" as "Untitled", "." and ".." with
/// "_" appended, and the export extension appended to a Google document that does not end with it.
std::string display_name(const DriveFile& file);

/// The node of `file` listed under `name`.
DriveNode to_entry(DriveFile file, std::string name);

/// A folder node of the location's own making.
DriveNode virtual_node(std::string id, std::string name);

/// A size text: optional "+", then decimal digits that fit 64 bits; 0 for anything else or none.
std::uint64_t size_of(const std::optional<std::string>& text);

/// An RFC 3339 date-time in whole milliseconds since 1970-01-01 UTC; none when it is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

/// `name`, or the first of "stem (n).ext" (n = 2, 3, ...) that is not in `taken`; a name whose only "." is
/// its first character has no extension. The chosen name is added to `taken`.
std::string numbered_name(const std::string& name, std::set<std::string>& taken);

/// A display name as Drive stores it: every U+FF0F back to "/".
std::string drive_name(std::string_view display);

/// The listing row of `node` at `path`.
vfs::FileMeta item_meta(const DriveNode& node, std::string path);

}  // namespace gdrive
