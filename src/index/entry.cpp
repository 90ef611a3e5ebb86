#include "index/entry.h"

namespace search_index {
namespace {

constexpr auto kEntryShape =
    base::json_record<Entry>("Entry", base::JsonForms::object_or_array, base::json_member<&Entry::file>("file"),
                             base::json_member<&Entry::parts>("parts"));

}  // namespace

void serialize_index_entry(base::JsonWriter& out, const Entry& entry) {
  out.begin_object().key("file");
  vfs::serialize_file_meta(out, entry.file);
  out.key("parts").begin_array();
  for (const std::string& part : entry.parts) out.value(part);
  out.end_array().end_object();
}

base::Result<std::vector<Entry>> deserialize_index_entry(std::string_view json_text) {
  return base::read_json<std::vector<Entry>>(json_text);
}

base::Status read_json_value(base::JsonCursor& cursor, Entry& entry) {
  return base::read_json_record(cursor, entry, kEntryShape);
}

}  // namespace search_index
