#include "floor.h"

#include <algorithm>
#include <thread>

#include "os/files.h"

namespace localfs_bench {

std::vector<std::string> list_floor(const std::string& folder, unsigned threads) {
  std::vector<std::string> names;
  auto fd = os::open_folder(folder);
  if (!fd) return names;
  os::FolderReader reader(fd->get());
  for (;;) {
    auto entry = reader.next_view();
    if (!entry || !*entry) break;
    names.emplace_back((*entry)->name);
  }
  {
    std::vector<std::jthread> workers;
    const std::size_t part = (names.size() + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (std::size_t i = t * part; i < std::min(names.size(), (t + 1) * part); ++i) {
          auto status = os::stat_at(fd->get(), names[i], os::LinkMode::no_follow);
          if (!status) names[i].clear();
        }
      });
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace localfs_bench
