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
#include "vfs/records.h"

namespace search_index {

struct Entry {
  vfs::FileMeta file;
  std::vector<std::string> parts;

  friend bool operator==(const Entry&, const Entry&) = default;
};

/// Appends {"file": the entry's `FileMeta` object, "parts": an array of strings}.
void serialize_index_entry(base::JsonWriter& out, const Entry& entry);

/// Reads the "entries" value of a snapshot from JSON text holding exactly that value: an array whose
/// elements are each an object with "file" (read by the `FileMeta` rules) and "parts" (an array of strings),
/// both required and each at most once, other keys skipped; or a two-element array of the same values in
/// that order ("invalid length 1, expected struct Entry with 2 elements"; a longer array is refused too).
/// Gives the entries in file order, or the first error and no entries.
[[nodiscard]] base::Result<std::vector<Entry>> deserialize_index_entry(std::string_view json_text);

/// The same rules for one entry nested in a record read by the strict reader.
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, Entry& entry);

}  // namespace search_index
