/*
 * Builds error messages from error numbers; `file_error(2, "open")` gives "open: No such file or
 * directory (os error 2)".
 */
#include "os/file_errors.h"

#include <cerrno>
#include <cstring>

#include "os/files.h"
#include "os/system_error.h"

namespace os {

std::string file_error_text(int code) {
  // Handled first because this code is the program's own and has no C library text.
  if (code == kNotSameItem) return "it was replaced by another item since it was listed";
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
