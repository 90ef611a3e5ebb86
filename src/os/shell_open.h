#pragma once
/// Opening a local file or folder with the user's default application for its content type (GIO: the
/// handler registered in mimeapps.list and the .desktop files of the XDG data folders).

#include <string>

#include "base/result.h"

namespace os {

/// Starts the default application of `path` (a file or folder on this computer) on it and returns once the
/// application has been started; it does not wait for the application to end, and leaves no zombie behind.
/// The path's bytes reach the application unchanged, also when they are not UTF-8 (the file URI
/// percent-encodes them). Failures are GIO's own text with kind `other`: a relative path gives "The pathname
/// “x” is not an absolute path", an item with no registered handler "No application is registered as
/// handling this file". A path holding a NUL byte is refused with kind `invalid_input`, since it would name
/// a different item, and so is a name shown with U+FFFD that cannot be told apart from another
/// (`check_shown_names`). Safe to call from any thread; it may block while the application starts.
base::Status shell_open(const std::string& path);

/// Starts the default handler of `uri`'s scheme (the user's browser for an "http" or "https" address) on the
/// address exactly as given and returns once the handler has been started. Failures are GIO's own text with
/// kind `other`; an address holding a NUL byte is refused with kind `invalid_input`. Safe to call from any
/// thread; it may block while the handler starts.
base::Status open_uri(const std::string& uri);

}  // namespace os
