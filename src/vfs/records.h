#pragma once
/// The records every location reports through the location interface: one entry (`FileMeta`), what a
/// location allows (`Capabilities`) and one step of a breadcrumb trail (`Crumb`), with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"

namespace vfs {

struct FileMeta {
  std::string name;
  std::string path;  ///< the entry's location string
  bool is_dir = false;
  bool is_symlink = false;
  bool hidden = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;      ///< milliseconds since 1970-01-01 UTC
  std::optional<std::uint32_t> mode;         ///< Unix file mode, type bits included
  std::optional<std::uint32_t> child_count;  ///< entries inside a folder, when known
  std::optional<std::string> version_tag;    ///< compared by the copy engine; never written to JSON

  friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

struct Capabilities {
  bool write = false;
  bool trash = false;
  bool restore_trash = false;
  bool replace = false;
  bool open_external = false;
  bool preview = false;
  bool terminal = false;
  bool shell = false;
  bool permissions = false;
  std::optional<bool> rename;  ///< unset leaves the decision to `write`; false forbids renaming

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct Crumb {
  std::string name;
  std::string path;

  friend bool operator==(const Crumb&, const Crumb&) = default;
};

/// Appends {"name","path","is_dir","is_symlink","hidden","size","modified","mode","child_count"} in this
/// order; an absent modified, mode or child count is written as null. `version_tag` is never written.
void serialize_file_meta(base::JsonWriter& out, const FileMeta& meta);

/// Appends the entries as a JSON array in list order.
void serialize_file_meta_list(base::JsonWriter& out, const std::vector<FileMeta>& entries);

/// The member form: writes `key` and the array into an object being written.
void serialize_file_meta_list(base::JsonWriter& out, std::string_view key, const std::vector<FileMeta>& entries);

/// Appends {"write", "rename" (only when set), "trash", "restore_trash", "replace", "open_external",
/// "preview", "terminal", "shell", "permissions"}, every value true or false.
void serialize_capabilities(base::JsonWriter& out, const Capabilities& capabilities);

/// Appends {"name","path"}.
void serialize_crumb(base::JsonWriter& out, const Crumb& crumb);

/// Writes the member "port" of a saved server record into an object being written: plain decimal digits,
/// never quoted.
void serialize_port_field(base::JsonWriter& out, std::uint16_t port);

/// Reads one `FileMeta` from JSON text holding exactly one value (leading and trailing white space
/// allowed): an object with the nine keys in any order (other keys skipped; "modified", "mode" and
/// "child_count" may be missing or null; the other six are required, tested in member order), or an array
/// of exactly nine values in member order. The result never has a `version_tag`. Errors are the strict
/// reader's ("missing field `hidden`", "duplicate field `size`", "invalid length 3, expected struct FileMeta
/// with 9 elements", "invalid type: string \"x\", expected struct FileMeta", range and type errors).
[[nodiscard]] base::Result<FileMeta> deserialize_file_meta(std::string_view json_text);

/// The same rules for a `FileMeta` nested in another record read by the strict reader.
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, FileMeta& meta);

}  // namespace vfs
