#pragma once
/// The one way a path the user was shown reaches the local disk. Names that are not valid UTF-8 are shown
/// with U+FFFD in place of each ill-formed sequence, so one shown name may stand for several items ("caf\xE9"
/// and a real "caf" + U+FFFD), or for an item whose real name is something else. Every path that comes from
/// what was shown (listings, the page's local-file scheme, media grants, opening with the default
/// application, watched folders, folders handed over by another start) passes the check below before any
/// system call uses it, so an operation never reaches an item other than the one shown.

#include <string>

#include "base/result.h"

namespace os {

/// The refusal of a path whose shown name cannot be told apart from another item's: kind `invalid_input`,
/// "cannot use {path}: a name in this path is not valid UTF-8 and cannot be told apart from the name shown;
/// rename it first".
base::Error look_alike_refusal(const std::string& path);

/// Checks each component of `path` that holds U+FFFD: at most one item of its folder may be shown with that
/// text, and that item must really have that name (no item shown so is no confusion: the operation then
/// reports the missing item, or makes a new one under exactly that name). Otherwise it fails with
/// `look_alike_refusal(path)`. A relative path is checked against the current folder. A missing
/// folder is not judged here (the operation itself then reports the missing item); a folder that cannot be
/// opened or read for another reason (no permission to list it) is refused with "cannot use {path}: {system
/// error text}" and the kind of that error. A path without U+FFFD passes at once, without touching the disk.
base::Status check_shown_names(const std::string& path);

/// The path system calls use for `path` as shown: an empty path and a path holding NUL are refused
/// (`invalid_input`); a relative path is made absolute against the current folder; trailing "/" are dropped
/// ("/" stays); then `check_shown_names` decides, its refusal naming `path` as given.
base::Result<std::string> system_path(const std::string& path);

}  // namespace os
