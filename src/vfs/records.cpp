/*
 * Turns the location records into JSON and reads file entries back. Writing and reading are
 * described separately: the writer spells out its keys by hand, while both readers depend on one
 * declared shape, so a new field must be added in both places and at the same position. The
 * writers append to the caller's JsonWriter and leave the surrounding document to the caller.
 */
#include "vfs/records.h"

namespace vfs {
namespace {

using base::json_member;
using base::JsonMissing;

// The order here is also the order of values when an entry arrives as an array. The last three
// members may be missing from an object. version_tag and incomplete_upload have no member, so
// neither is read from JSON.
constexpr auto kFileMetaShape = base::json_record<FileMeta>(
    "FileMeta", base::JsonForms::object_or_array, json_member<&FileMeta::name>("name"),
    json_member<&FileMeta::path>("path"), json_member<&FileMeta::is_dir>("is_dir"),
    json_member<&FileMeta::is_symlink>("is_symlink"), json_member<&FileMeta::hidden>("hidden"),
    json_member<&FileMeta::size>("size"),
    json_member<&FileMeta::modified>("modified", JsonMissing::absent_in_object),
    json_member<&FileMeta::mode>("mode", JsonMissing::absent_in_object),
    json_member<&FileMeta::child_count>("child_count", JsonMissing::absent_in_object));

}  // namespace

// Writes all nine keys for every entry, in the order of kFileMetaShape, whether or not the
// optional fields are set.
void serialize_file_meta(base::JsonWriter& out, const FileMeta& meta) {
  out.begin_object()
      .key("name").value(meta.name)
      .key("path").value(meta.path)
      .key("is_dir").value(meta.is_dir)
      .key("is_symlink").value(meta.is_symlink)
      .key("hidden").value(meta.hidden)
      .key("size").value(meta.size)
      .key("modified").value(meta.modified)
      .key("mode").value(meta.mode)
      .key("child_count").value(meta.child_count)
      .end_object();
}

void serialize_file_meta_list(base::JsonWriter& out, const std::vector<FileMeta>& entries) {
  out.begin_array();
  for (const auto& meta : entries) serialize_file_meta(out, meta);
  out.end_array();
}

void serialize_file_meta_list(base::JsonWriter& out, std::string_view key, const std::vector<FileMeta>& entries) {
  out.key(key);
  serialize_file_meta_list(out, entries);
}

void serialize_capabilities(base::JsonWriter& out, const Capabilities& capabilities) {
  out.begin_object().key("write").value(capabilities.write);
  // An unset rename leaves its key out, so a reader can tell "decided by write" from an explicit
  // false.
  if (capabilities.rename) out.key("rename").value(*capabilities.rename);
  out.key("trash").value(capabilities.trash)
      .key("restore_trash").value(capabilities.restore_trash)
      .key("replace").value(capabilities.replace)
      .key("open_external").value(capabilities.open_external)
      .key("preview").value(capabilities.preview)
      .key("terminal").value(capabilities.terminal)
      .key("shell").value(capabilities.shell)
      .key("permissions").value(capabilities.permissions)
      .end_object();
}

void serialize_crumb(base::JsonWriter& out, const Crumb& crumb) {
  out.begin_object().key("name").value(crumb.name).key("path").value(crumb.path).end_object();
}

// Adds one member only, so the caller must have an object open.
void serialize_port_field(base::JsonWriter& out, std::uint16_t port) {
  out.key("port").value(static_cast<std::uint64_t>(port));
}

base::Result<FileMeta> deserialize_file_meta(std::string_view json_text) {
  return base::read_json<FileMeta>(json_text);
}

base::Status read_json_value(base::JsonCursor& cursor, FileMeta& meta) {
  return base::read_json_record(cursor, meta, kFileMetaShape);
}

}  // namespace vfs
