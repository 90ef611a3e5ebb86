#include "os/file_errors.h"

#include <cerrno>
#include <cstring>

#include "os/system_error.h"

namespace os {

base::ErrorKind file_error_kind(int code) {
  using base::ErrorKind;
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
      return ErrorKind::permission;
    case EEXIST:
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
      return ErrorKind::unreachable;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
      return ErrorKind::invalid_input;
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
      return ErrorKind::limit;
    case ENOTSUP:
      return ErrorKind::unsupported;
    case ECANCELED:
      return ErrorKind::cancelled;
    default:
      return ErrorKind::other;
  }
}

std::string file_error_text(int code) {
  std::string text = error_text(code);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

base::Error file_error(int code, std::string_view context) {
  std::string message(context);
  message += ": ";
  message += file_error_text(code);
  return {file_error_kind(code), std::move(message)};
}

}  // namespace os
