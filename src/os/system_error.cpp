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
  using base::ErrorKind;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
      return ErrorKind::permission;
    case EEXIST:
    case EADDRINUSE:
      return ErrorKind::already_exists;
    case ENOTEMPTY:
      return ErrorKind::not_empty;
    case EIO:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ESTALE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETDOWN:
    case ENETRESET:
    case ESHUTDOWN:
    case EPIPE:
      return ErrorKind::unreachable;
    case ECONNREFUSED:
      return ErrorKind::refused;
    // A name longer than the file system allows is a refused name, as the name checks refuse it.
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
      return ErrorKind::invalid_input;
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case EMSGSIZE:
    case EFBIG:
      return ErrorKind::limit;
    case ENOTSUP:
      return ErrorKind::unsupported;
    case ECANCELED:
      return ErrorKind::cancelled;
    default:
      return ErrorKind::other;
  }
}

base::Error system_error(int error, std::string_view context) {
  std::string message = context.empty() ? error_text(error) : std::string(context) + ": " + error_text(error);
  return base::Error{error_kind(error), std::move(message)};
}

}  // namespace os
