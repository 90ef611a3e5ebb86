#include "os/system_error.h"

#include <cerrno>
#include <cstring>

namespace os {

std::string error_text(int error) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns either `buffer` or a static text.
  return strerror_r(error, buffer, sizeof buffer);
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
