/*
 * Fills a caller's buffer through the getrandom system call.
 */
#include "base/random_bytes.h"

#include <sys/random.h>

#include "base/retry.h"

namespace base {

bool random_bytes(unsigned char* bytes, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = retry_interrupted([&] { return ::getrandom(bytes + filled, count - filled, 0); });
    if (got < 0) return false;
    // A call may deliver fewer bytes than asked, so the loop continues behind them.
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace base
