#pragma once
/// The one form of the hidden names under which Plovik writes something before it is complete: the
/// operation's prefix (".plovik-transfer-", ".plovik-rename-", ".plovik-extract-" ...), the writing
/// process's id, the time in nanoseconds and a counter of this process, "{prefix}{pid}-{ns}-{n}".
/// A name of this form is never shown as a finished item; the process id lets a later run tell a name
/// whose writer is gone (left by a kill) from one that a running process is still writing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

/// A name of the form above that no other call of any running process returns.
std::string temporary_name(std::string_view prefix);

/// The process id a name of the form above carries after `prefix`, none when `name` is not of that form.
std::optional<std::uint32_t> temporary_name_owner(std::string_view name, std::string_view prefix);

/// Whether a process with this id runs now (a process of another user counts as running; one that has
/// ended and waits only for its parent to collect it does not).
bool process_is_running(std::uint32_t pid);

}  // namespace os
