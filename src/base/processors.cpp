#include "base/processors.h"

#include <sched.h>

#include <thread>
#include <vector>

namespace base {

unsigned usable_processors() {
  // A mask sized for the processors configured; doubled while the kernel finds it too small (EINVAL), as on
  // machines with more processors than a fixed cpu_set_t holds.
  for (std::size_t count = std::max(1024u, std::thread::hardware_concurrency()); count <= 1u << 20; count *= 2) {
    std::vector<cpu_set_t> mask((CPU_ALLOC_SIZE(count) + sizeof(cpu_set_t) - 1) / sizeof(cpu_set_t));
    const std::size_t size = mask.size() * sizeof(cpu_set_t);
    if (::sched_getaffinity(0, size, mask.data()) == 0) {
      const int usable = CPU_COUNT_S(size, mask.data());
      return usable > 0 ? static_cast<unsigned>(usable) : 1;
    }
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

}  // namespace base
