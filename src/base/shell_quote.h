#pragma once
/// Quoting for a POSIX shell line: a command line sent to a remote shell, or one a test runs locally.

#include <string>
#include <string_view>

namespace base {

/// `text` as one single-quoted word for a POSIX shell: every ' becomes '\''.
inline std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

}  // namespace base
