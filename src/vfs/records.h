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

/// The JSON form of `FileMeta`: {"name","path","is_dir","is_symlink","hidden","size","modified","mode",
/// "child_count"} in this order, an absent modified, mode or child count written as null; `version_tag` is
/// never written. Read as an object with the nine keys in any order (other keys skipped; "modified", "mode"
/// and "child_count" may be missing or null; the other six are required, tested in member order), or an
/// array of exactly nine values in member order.
constexpr auto json_shape(const FileMeta*) {
  using base::json_member;
  using base::JsonMissing;
  return base::json_record<FileMeta>(
      "FileMeta", base::JsonForms::object_or_array, json_member<&FileMeta::name>("name"),
      json_member<&FileMeta::path>("path"), json_member<&FileMeta::is_dir>("is_dir"),
      json_member<&FileMeta::is_symlink>("is_symlink"), json_member<&FileMeta::hidden>("hidden"),
      json_member<&FileMeta::size>("size"), json_member<&FileMeta::modified>("modified", JsonMissing::absent_in_object),
      json_member<&FileMeta::mode>("mode", JsonMissing::absent_in_object),
      json_member<&FileMeta::child_count>("child_count", JsonMissing::absent_in_object));
}

/// The JSON form of `Capabilities`: {"write", "rename" (only when set), "trash", "restore_trash",
/// "replace", "open_external", "preview", "terminal", "shell", "permissions"}, every value true or false.
constexpr auto json_shape(const Capabilities*) {
  using base::json_member;
  return base::json_record<Capabilities>(
      "Capabilities", base::JsonForms::object, json_member<&Capabilities::write>("write"),
      json_member<&Capabilities::rename>("rename", base::JsonMissing::defaulted),
      json_member<&Capabilities::trash>("trash"), json_member<&Capabilities::restore_trash>("restore_trash"),
      json_member<&Capabilities::replace>("replace"), json_member<&Capabilities::open_external>("open_external"),
      json_member<&Capabilities::preview>("preview"), json_member<&Capabilities::terminal>("terminal"),
      json_member<&Capabilities::shell>("shell"), json_member<&Capabilities::permissions>("permissions"));
}

/// The JSON form of `Crumb`: {"name","path"}.
constexpr auto json_shape(const Crumb*) {
  using base::json_member;
  return base::json_record<Crumb>("Crumb", base::JsonForms::object, json_member<&Crumb::name>("name"),
                                  json_member<&Crumb::path>("path"));
}

/// Appends the entry's JSON form (`json_shape`).
void serialize_file_meta(base::JsonWriter& out, const FileMeta& meta);

/// Appends the entries as a JSON array in list order.
void serialize_file_meta_list(base::JsonWriter& out, const std::vector<FileMeta>& entries);

/// The member form: writes `key` and the array into an object being written.
void serialize_file_meta_list(base::JsonWriter& out, std::string_view key, const std::vector<FileMeta>& entries);

/// Appends the capabilities' JSON form (`json_shape`).
void serialize_capabilities(base::JsonWriter& out, const Capabilities& capabilities);

/// Writes the member "port" of a saved server record into an object being written: plain decimal digits,
/// never quoted.
void serialize_port_field(base::JsonWriter& out, std::uint16_t port);

/// Reads one `FileMeta` (`json_shape`) from JSON text holding exactly one value (leading and trailing white
/// space allowed). The result never has a `version_tag`. Errors are the strict reader's ("missing field
/// `hidden`", "duplicate field `size`", "invalid length 3, expected struct FileMeta with 9 elements",
/// "invalid type: string \"x\", expected struct FileMeta", range and type errors).
[[nodiscard]] base::Result<FileMeta> deserialize_file_meta(std::string_view json_text);

}  // namespace vfs
