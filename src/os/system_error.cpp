#include "os/system_error.h"

#include <cerrno>
#include <cstring>

namespace os {

std::string error_text(int error) {
  // strerrordesc_np gives the C library's untranslated text; strerror_r would follow LC_MESSAGES once the
  // toolkit has called setlocale, and the user would see each failure in whichever language that was.
  const char* description = ::strerrordesc_np(error);
  return description != nullptr ? std::string(description) : "Unknown error " + std::to_string(error);
}

base::ErrorKind error_kind(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return base::ErrorKind::not_found;
    case EACCES:
    case EPERM: return base::ErrorKind::permission;
    case EEXIST:
    case EADDRINUSE: return base::ErrorKind::already_exists;
    case ENOSPC:
    case EMFILE:
    case ENFILE:
    case EMSGSIZE:
    case ENAMETOOLONG: return base::ErrorKind::limit;
    case ECONNREFUSED:
    case EPIPE:
    case ECONNRESET:
    case ETIMEDOUT:
    case EIO: return base::ErrorKind::unreachable;
    default: return base::ErrorKind::other;
  }
}

base::Error system_error(int error, std::string_view context) {
  std::string message = context.empty() ? error_text(error) : std::string(context) + ": " + error_text(error);
  return base::Error{error_kind(error), std::move(message)};
}

}  // namespace os
