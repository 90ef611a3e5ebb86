#pragma once
/// One entry of a stored search index snapshot: the entry itself and the texts stored with it for matching.
///
/// The module's namespace is `search_index`, not `index`: glibc declares a global function `index` in
/// <strings.h>, which the standard headers pull in, and a namespace of the same name does not compile.

#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "vfs/records_json.h"

namespace search_index {

struct Entry {
  vfs::FileMeta file;
  std::vector<std::string> parts;

  friend bool operator==(const Entry&, const Entry&) = default;
};

/// The JSON form of `Entry`: {"file": the entry's `FileMeta` form, "parts": an array of strings}. Read as an
/// object with both keys, each at most once, other keys skipped, or as a two-element array of the same
/// values in that order.
constexpr auto json_shape(const Entry*) {
  return base::json_record<Entry>("Entry", base::JsonForms::object_or_array, base::json_member<&Entry::file>("file"),
                                  base::json_member<&Entry::parts>("parts"));
}

/// Appends the entry's JSON form.
void serialize_index_entry(base::JsonWriter& out, const Entry& entry);

/// Reads the "entries" value of a snapshot from JSON text holding exactly that value: an array of entries
/// (`json_shape`; "invalid length 1, expected struct Entry with 2 elements", a longer array refused too).
/// Gives the entries in file order, or the first error and no entries.
[[nodiscard]] base::Result<std::vector<Entry>> deserialize_index_entry(std::string_view json_text);

}  // namespace search_index
