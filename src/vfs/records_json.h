#pragma once
/// The JSON forms of the location records (vfs/records.h): their declared shapes, so records that hold them
/// read and write them alike, and the writers and reader the commands use.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "vfs/records.h"

namespace vfs {

/// The member "incomplete_upload" of `FileMeta`: written only when true, false when missing.
constexpr base::JsonMember<FileMeta> incomplete_upload_member() {
  base::JsonMember<FileMeta> member = base::json_member<&FileMeta::incomplete_upload>(
      "incomplete_upload", base::JsonMissing::defaulted);
  member.absent = [](const void* record) { return !static_cast<const FileMeta*>(record)->incomplete_upload; };
  return member;
}

/// The JSON form of `FileMeta`: {"name","path","is_dir","is_symlink","hidden","size","modified","mode",
/// "child_count"} in this order, an absent modified, mode or child count written as null, then
/// "incomplete_upload": true only for such a file; `version_tag` is never written. Read as an object with
/// the nine keys in any order (other keys skipped; "modified", "mode" and "child_count" may be missing or
/// null, "incomplete_upload" missing; the other six are required, tested in member order), or an array of
/// nine or ten values in member order.
constexpr auto json_shape(const FileMeta*) {
  using base::json_member;
  using base::JsonMissing;
  return base::json_record<FileMeta>(
      "FileMeta", base::JsonForms::object_or_array, json_member<&FileMeta::name>("name"),
      json_member<&FileMeta::path>("path"), json_member<&FileMeta::is_dir>("is_dir"),
      json_member<&FileMeta::is_symlink>("is_symlink"), json_member<&FileMeta::hidden>("hidden"),
      json_member<&FileMeta::size>("size"), json_member<&FileMeta::modified>("modified", JsonMissing::absent_in_object),
      json_member<&FileMeta::mode>("mode", JsonMissing::absent_in_object),
      json_member<&FileMeta::child_count>("child_count", JsonMissing::absent_in_object),
      incomplete_upload_member());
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
