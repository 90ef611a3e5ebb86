#pragma once
/// System error numbers as the program's errors.

#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

/// The C library's own English text for an error number ("No such file or directory"), the same in every
/// locale; "Unknown error {error}" for a number it does not know. The one source of system error texts
/// (`file_error_text` adds the number to it).
std::string error_text(int error);

/// The kind code decides by for an error number, the one table for every system call: ENOENT, ENOTDIR and
/// ENODEV are `not_found`; EACCES and EPERM `permission`; EEXIST and EADDRINUSE `already_exists`; ENOTEMPTY
/// `not_empty`; EIO, ENOTCONN, ETIMEDOUT, EHOSTDOWN, EHOSTUNREACH, ENETUNREACH, ESTALE, ECONNRESET and
/// EPIPE `unreachable`; ECONNREFUSED `refused`; EINVAL, ENAMETOOLONG and ELOOP `invalid_input`; ENOSPC, EDQUOT,
/// EMFILE, ENFILE, EMSGSIZE and EFBIG `limit`; ENOTSUP `unsupported`; ECANCELED `cancelled`; the rest
/// `other`.
base::ErrorKind error_kind(int error);

/// An error of that kind with the message "<context>: <system text>", or the system text alone when
/// `context` is empty.
base::Error system_error(int error, std::string_view context = {});

}  // namespace os
