#pragma once
/// Failures of file-system calls as the local location reports them: the error kind that code decides by,
/// and the text shown to the user ("No such file or directory (os error 2)"). The kinds cover what a file
/// system gives, network mounts included, so a caller can tell a missing item from a lost server.

#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

/// The kind of a failed system call: ENOENT and ENOTDIR are `not_found`; EACCES and EPERM `permission`;
/// EEXIST `already_exists`; ENOTEMPTY `not_empty`; EIO, ENOTCONN, ETIMEDOUT, EHOSTDOWN, EHOSTUNREACH,
/// ENETUNREACH and ESTALE `unreachable`; EINVAL, ENAMETOOLONG and ELOOP `invalid_input`; ENOSPC, EDQUOT,
/// EMFILE and ENFILE `limit`; ENOTSUP `unsupported`; ECANCELED `cancelled`; the rest `other`.
base::ErrorKind file_error_kind(int code);

/// "{description} (os error {code})". The description is the C library's own English text, the same in
/// every locale (never translated, whatever the program's LC_MESSAGES); an unknown number gives
/// "Unknown error {code}".
std::string file_error_text(int code);

/// An error of the kind of `code` whose message is "{context}: {file_error_text(code)}".
base::Error file_error(int code, std::string_view context);

}  // namespace os
