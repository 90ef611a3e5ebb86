#include "base/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace base {

// base sits below the os layer (os is built on it), so os::retry_interrupted is out of its reach: this loop
// retries an interrupted draw itself.
bool random_bytes(unsigned char* bytes, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace base
