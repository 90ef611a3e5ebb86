#pragma once
/// Failures of file-system calls as the local location reports them: the kind from the one table
/// (`error_kind`, which covers network mounts too, so a caller can tell a missing item from a lost server)
/// and the text shown to the user ("No such file or directory (os error 2)").

#include <string>
#include <string_view>

#include "base/result.h"
#include "os/system_error.h"

namespace os {

/// "{description} (os error {code})". The description is the C library's own English text, the same in
/// every locale (never translated, whatever the program's LC_MESSAGES); an unknown number gives
/// "Unknown error {code}". `kNotSameItem` gives "it was replaced by another item since it was listed".
std::string file_error_text(int code);

/// An error of the kind of `code` (`error_kind`) whose message is "{context}: {file_error_text(code)}".
base::Error file_error(int code, std::string_view context);

}  // namespace os
