#pragma once
/// Whole-file writes that a reader never sees half done, and the one reader of the program's JSON files.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace store {

enum class WriteMode {
  replace,           ///< the new file takes the target's place whether or not it exists
  create_if_absent,  ///< the new file is put in place only when the target does not exist; an existing one wins
};

/// Writes `bytes` to `target` through a temporary sibling (".tmp" + 6 random letters and digits), flushed
/// and renamed into place. Missing parent folders are created. Failures read "cannot save <target>: <error>";
/// a path without a parent folder fails with "configuration file has no parent". After a failure the target
/// is untouched and no temporary file is left. In create-if-absent mode an existing target is left exactly as
/// it was and the call succeeds.
[[nodiscard]] base::Status write_atomic(const std::string& target, std::string_view bytes, WriteMode mode);

/// `value` pretty-printed with a two-space indent, members in byte order of their keys, and a final line
/// feed, written with `write_atomic` in replace mode.
[[nodiscard]] base::Status write_json_atomic(const std::string& target, const nlohmann::json& value);

/// The pretty JSON text form of `write_json_atomic`, final line feed included.
std::string pretty_json(const nlohmann::json& value);

/// Reads and parses one JSON file. No value (std::nullopt) when the file does not exist; "cannot read
/// <path>: <error>" when it exists but cannot be read; "<path>: <error>" when its text is not valid JSON
/// (a leading byte-order mark, trailing text and ill-formed UTF-8 are refused).
[[nodiscard]] base::Result<std::optional<nlohmann::json>> read_json_file(const std::string& path);

/// Rewrites two retired settings keys in place: drops "searchGrouped" (false becomes "searchLayout":
/// "flat" when that key is absent) and drops "sidebarView".
void migrate_legacy_settings(nlohmann::json& settings);

}  // namespace store
