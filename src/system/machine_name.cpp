#include "system/machine_name.h"

#include <unistd.h>

#include "base/unicode.h"

namespace sys {

std::optional<std::string> machine_name() {
  // Host names are at most 64 bytes on Linux; gethostname may truncate without a terminating NUL, so the
  // last byte is forced.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) return std::nullopt;
  buffer[sizeof buffer - 1] = '\0';
  std::string name(buffer);
  if (name.empty() || !base::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace sys
