#pragma once
/// The records of a batch rename: a tested preview with one row per selected item, and the process-wide
/// sequence that numbers previews.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "vfs/records_json.h"

namespace batch {

/// One selected item and its new name, with the verdict of the checks.
struct RenameRow {
  vfs::FileMeta file;    ///< the entry as the tab listed it; the snapshot the apply compares against
  std::string new_name;  ///< exactly as requested, not trimmed
  std::string target;    ///< the location the item gets
  std::optional<std::string> error;  ///< none when every check passed

  friend bool operator==(const RenameRow&, const RenameRow&) = default;
};

/// {"file","new_name","target","error"}, "error" null for a passed row.
constexpr auto json_shape(const RenameRow*) {
  using base::json_member;
  return base::json_record<RenameRow>("RenameRow", base::JsonForms::object, json_member<&RenameRow::file>("file"),
                                      json_member<&RenameRow::new_name>("new_name"),
                                      json_member<&RenameRow::target>("target"),
                                      json_member<&RenameRow::error>("error"));
}

struct RenamePreview {
  std::string id;
  std::vector<RenameRow> rows;

  friend bool operator==(const RenamePreview&, const RenamePreview&) = default;
};

constexpr auto json_shape(const RenamePreview*) {
  using base::json_member;
  return base::json_record<RenamePreview>("RenamePreview", base::JsonForms::object,
                                          json_member<&RenamePreview::id>("id"),
                                          json_member<&RenamePreview::rows>("rows"));
}

/// {"id","rows"}, each row {"file","new_name","target","error"} with "error" null for a passed row.
void serialize_rename_preview(base::JsonWriter& out, const RenamePreview& preview);

/// The next value of the process's rename sequence: 1 first, then one more for each use.
std::uint64_t next_rename_number();

/// "rename-{process id}-{next number}".
std::string new_preview_id();

}  // namespace batch
