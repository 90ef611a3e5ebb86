#pragma once
/// Names and trails of local paths, the Windows name rule that portable devices apply to new names, the
/// splitting of a typed folder path, and the trail of S3 paths whose folders end in "/". Pure text
/// functions, apart from the volume name cache that the local trail reads.
///
/// Local paths are POSIX paths: "/" is the top, "/" the only separator, and any other byte (":", "\", "?",
/// "*") is part of a name. Paths are compared byte for byte.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/poison_lock.h"
#include "vfs/records.h"

namespace vfs {

inline constexpr std::string_view kNameEmptyOrReserved = "The name is empty or reserved";
inline constexpr std::string_view kNameLongerThan255Bytes = "The name is longer than 255 bytes";
inline constexpr std::string_view kWindowsNameTooLong = "The name is longer than 255 characters";
inline constexpr std::string_view kWindowsNameCharacters =
    "Names cannot contain < > : \" / \\ | ? * or control characters on Windows";
inline constexpr std::string_view kWindowsNameEnding = "Names cannot end with a dot or a space on Windows";
inline constexpr std::string_view kWindowsNameReserved = "This name is reserved on Windows";

/// The display names of mounted volumes by exact mount-point path ("/", "/media/u/STICK"), replaced whole
/// each time the local location lists its volumes. Shared by the local location (the writer) and the
/// router (a reader). Safe to use from any thread; a lookup never blocks on I/O.
class VolumeNameCache {
 public:
  /// Makes the cache exactly `names` (mount point to display name).
  void replace(std::map<std::string, std::string> names);
  /// The display name of the volume mounted exactly at `path`; none when there is none or the cache lock
  /// was poisoned.
  std::optional<std::string> lookup(std::string_view path) const;

 private:
  mutable runtime::PoisonLock lock_;
  std::map<std::string, std::string, std::less<>> names_;
};

/// The rule for a new name of a portable-device item, first failing rule wins (all kind `invalid_input`):
/// 1. empty, "." or "..": "The name is empty or reserved";
/// 2. more than 255 UTF-16 units (a code point from U+10000 counts 2): "The name is longer than 255
///    characters";
/// 3. any of < > : " / \ | ? *, or 4. a character below U+0020: "Names cannot contain ... on Windows";
/// 5. ends with "." or a space: "Names cannot end with a dot or a space on Windows";
/// 6. reserved device names (text before the first ".", trailing White_Space removed, ASCII upper case):
///    CON, PRN, AUX, NUL, and COM or LPT followed by one of 1-9, U+00B9, U+00B2, U+00B3: "This name is
///    reserved on Windows".
/// Ill-formed UTF-8 is judged in its display form (each bad sequence as U+FFFD).
base::Status check_windows_name(std::string_view name);

/// The rule for a new local name (kind `invalid_input`): "", "." and ".." give "The name is empty or
/// reserved"; more than 255 bytes "The name is longer than 255 bytes"; a "/" or NUL "invalid name: " and
/// the quoted name. Every other byte is allowed.
base::Status check_local_name(std::string_view name);

/// The names of a typed local folder path, in order: split at "/", White_Space trimmed from both ends of
/// each piece, empty pieces skipped ("a\\ b //c" gives "a\\ b" and "c").
std::vector<std::string> path_segments(std::string_view typed_path);

/// The trail of an S3 path: `slash_breadcrumbs`, with every crumb path but the last ending in exactly one
/// "/" (the root stays "/"); the last gets the same treatment only when `path` ends in "/".
std::vector<Crumb> slash_terminated_breadcrumbs(std::string_view path);

/// The last name of a local path ("/a/b/" gives "b"). "/" and paths whose last component is "." or ".."
/// fail (kind `invalid_input`) with "{path} has no name".
base::Result<std::string> local_file_name(std::string_view path);

/// The name of the folder at local `path` when it is the folder gvfs's FUSE bridge gives an SMB share: a
/// folder named "smb-share:" and comma-separated "key=value" items, in a folder named "gvfs", reads
/// "{share} on {server}", or "{share} on {user}@{server}" with a user ("{domain}\{user}@{server}" with a
/// domain too; a domain without a user is not shown). The keys are "server" and "share" (both required),
/// "user" and "domain", in any order, each at most once; each value is percent-encoded, and must decode to
/// valid UTF-8 of at most 255 bytes without "/", "\", "@" or a control character. The name is written by
/// another program, so anything else, another key included, gives none, and the folder keeps its own name.
std::optional<std::string> share_folder_name(std::string_view path);

/// The label of one level of a local trail: the cached volume name of that exact path, else the share it
/// shows (`share_folder_name`), else its file name, else the path itself ("/" before the volumes were
/// listed).
std::string local_crumb_name(std::string_view path, const VolumeNameCache* volume_names);

/// The trail of a local path from "/" down, one crumb per component, each named by `local_crumb_name`:
/// "/a/b" gives {"/", "/"}, {"a", "/a"}, {"b", "/a/b"}. Repeated and trailing "/" do not make levels. A
/// path that does not begin with "/" names nothing here and gives its single crumb.
std::vector<Crumb> local_breadcrumbs(std::string_view path, const VolumeNameCache* volume_names);

/// The child `name` of local `folder` after `check_local_name`; "/" is added unless the folder ends in one.
base::Result<std::string> local_join(std::string_view folder, std::string_view name);

/// True when local `path` is `container` or lies inside it, comparing "/"-components byte for byte;
/// trailing and repeated "/" do not count ("/a/b" is inside "/a" and "/a/", "/ab" and "/A/b" are not).
/// Lexical only: no link is resolved.
bool local_is_same_or_inside(std::string_view path, std::string_view container);

}  // namespace vfs
