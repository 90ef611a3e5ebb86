/*
 * Writes one index entry as JSON but reads a whole array of them, both through the base JSON
 * layer.
 */
#include "index/entry.h"

namespace search_index {

void serialize_index_entry(base::JsonWriter& out, const Entry& entry) { base::write_json_value(out, entry); }

base::Result<std::vector<Entry>> deserialize_index_entry(std::string_view json_text) {
  return base::read_json<std::vector<Entry>>(json_text);
}

}  // namespace search_index
