#pragma once
/// The one way a path the user was shown reaches the local disk. Names that are not valid UTF-8 are shown
/// with U+FFFD in place of each ill-formed sequence, so one shown name may stand for several items ("caf\xE9"
/// and a real "caf" + U+FFFD), or for an item whose real name is something else. Every path that comes from
/// what was shown (listings, the page's local-file scheme, media grants, opening with the default
/// application, watched folders, folders handed over by another start) passes one of the checks below before
/// any system call uses it, so an operation never reaches an item other than the one shown: a shown name
/// that only one item of its folder has means that item; one that several items share is refused.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {

/// The refusal of a path whose shown name cannot be told apart from another item's: kind `invalid_input`,
/// "cannot use {path}: a name in this path is not valid UTF-8 and cannot be told apart from the name shown;
/// rename it first".
base::Error look_alike_refusal(const std::string& path);

/// The refusal of a path one of whose shown names several items of its folder share: kind `invalid_input`,
/// "cannot use {path}: {count} items in its folder are shown as {shown} ({real names, `escaped_name`}) and
/// cannot be told apart; rename one of them (for example in a terminal) to use it here", without the
/// parenthesis when the real names are not known.
base::Error shared_name_refusal(const std::string& path, const std::string& shown, std::size_t count,
                                const std::vector<std::string>& real_names);

/// `name` with each byte of an ill-formed UTF-8 sequence written as "\xNN" (upper-case hex), the way a
/// terminal user types it back.
std::string escaped_name(std::string_view name);

/// For callers that hand the shown path on as it is: checks each component of `path` that holds U+FFFD: at
/// most one item of its folder may be shown with that text (else `shared_name_refusal`), and that item must
/// really have that name (else `look_alike_refusal(path)`). No item shown so is no confusion: the operation
/// then reports the missing item, or makes a new one under exactly that name. A relative path is checked
/// against the current folder. A missing folder is not judged here (the operation itself then reports the
/// missing item); a folder that cannot be opened or read for another reason (no permission to list it) is
/// refused with "cannot use {path}: {system error text}" and the kind of that error. A path without U+FFFD
/// passes at once, without touching the disk.
base::Status check_shown_names(const std::string& path);

/// The path system calls use for `path` as shown: an empty path and a path holding NUL are refused
/// (`invalid_input`); a relative path is made absolute against the current folder; trailing "/" are dropped
/// ("/" stays); then each component that holds U+FFFD becomes the real name of the one item of its folder
/// shown so (kept as it is when no item is shown so). A name several items share fails with
/// `shared_name_refusal`, and an unreadable folder as in `check_shown_names`, naming `path` as given.
base::Result<std::string> system_path(const std::string& path);

}  // namespace os
