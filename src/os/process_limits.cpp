/*
 * Reads the descriptor limits and writes them back only when the soft one is lower.
 */
#include "os/process_limits.h"

#include <sys/resource.h>

namespace os {

void raise_open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace os
