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
  create_if_absent,  ///< the new file is put in place only when the target does not exist; an existing one
                     ///< wins
};

/// Writes `bytes` to `target` through a temporary sibling (".plovik-write-{pid}-{ns}-{n}", created
/// exclusively with mode 0600), flushed to disk and renamed into place, so a reader sees the old file or the
/// new one, never a mixture. Missing parent folders are created with mode 0700. The target must be an
/// absolute path: "/" and "" fail with "configuration file has no parent", any other path that does not
/// begin with "/" (a bare name included) with "cannot save <target>: not an absolute path". Other failures
/// read "cannot save <target>: <system error text>"; a failed write also names the temporary file. After a
/// failure the target is untouched and no temporary file is left. Replace mode leaves the target with mode
/// 0600 and replaces a symbolic link at the target rather than following it. In create-if-absent mode an
/// existing target (a dangling symbolic link included) is left exactly as it was and the call succeeds.
[[nodiscard]] base::Status write_atomic(const std::string& target, std::string_view bytes, WriteMode mode);

/// The file that `path` stands for: the path itself, or the end of its chain of symbolic links, so that a
/// file linked into another folder (a dotfiles repository) is replaced there by `write_atomic` and the link
/// stays. A relative link is taken from the folder that holds it, as the system does. A missing file ends the
/// chain. Fails with "cannot save <path>: <system error text>" when a link cannot be read, and with ELOOP's
/// text after 40 links.
[[nodiscard]] base::Result<std::string> final_link_target(const std::string& path);

/// `value` pretty-printed with a two-space indent, members in byte order of their keys, and a final line
/// feed, written with `write_atomic` in replace mode. A text that is not valid UTF-8 fails with the
/// serialiser's message and nothing is written.
[[nodiscard]] base::Status write_json_atomic(const std::string& target, const nlohmann::json& value);

/// The pretty JSON text form of `write_json_atomic`, final line feed included; ill-formed UTF-8 in a text
/// comes out as U+FFFD.
std::string pretty_json(const nlohmann::json& value);

/// Reads and parses one JSON file, of any size (`os::read_file`). No value (std::nullopt) when the file, or a
/// folder on its path, does not exist; "cannot read <path>: <system error text>" when it exists but cannot be
/// read (a folder gives "Is a directory", a FIFO or device "Invalid argument", and neither is opened for
/// reading); "<path>: <parser message naming line and column>" when its text is not exactly one JSON value (a
/// leading byte-order mark, trailing text, an empty file and ill-formed UTF-8 are refused); "<path>: JSON
/// nested deeper than 256 levels" for a text nested deeper than `base::kMaxJsonDepth`. Of two equal keys in
/// one object the later wins. A path that does not begin with "/" is refused with "cannot read <path>: not an
/// absolute path".
[[nodiscard]] base::Result<std::optional<nlohmann::json>> read_json_file(const std::string& path);

/// Rewrites two retired settings keys in place: drops "searchGrouped" (false becomes "searchLayout":
/// "flat" when that key is absent) and drops "sidebarView".
void migrate_legacy_settings(nlohmann::json& settings);

}  // namespace store
