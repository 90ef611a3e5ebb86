#include "os/file_errors.h"

#include <cerrno>
#include <cstring>

#include "os/system_error.h"

namespace os {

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
  return {error_kind(code), std::move(message)};
}

}  // namespace os
