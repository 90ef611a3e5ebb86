/*
 * Passes the records to the base JSON functions, which take the layout from the json_shape
 * overloads in the header; a changed key or order belongs there.
 */
#include "vfs/records_json.h"

namespace vfs {

void serialize_file_meta(base::JsonWriter& out, const FileMeta& meta) { base::write_json_value(out, meta); }

void serialize_file_meta_list(base::JsonWriter& out, const std::vector<FileMeta>& entries) {
  base::write_json_value(out, entries);
}

// The key and the array form one member, so an object must already be open.
void serialize_file_meta_list(base::JsonWriter& out, std::string_view key, const std::vector<FileMeta>& entries) {
  out.key(key);
  serialize_file_meta_list(out, entries);
}

void serialize_capabilities(base::JsonWriter& out, const Capabilities& capabilities) {
  base::write_json_value(out, capabilities);
}

void serialize_port_field(base::JsonWriter& out, std::uint16_t port) {
  out.key("port").value(static_cast<std::uint64_t>(port));
}

base::Result<FileMeta> deserialize_file_meta(std::string_view json_text) {
  return base::read_json<FileMeta>(json_text);
}

}  // namespace vfs
