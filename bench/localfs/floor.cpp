/*
 * Reads a folder's names on the calling thread, stats them on worker threads that each take a
 * separate range, then sorts them; both public functions run these same passes and differ only in
 * counting subfolder entries.
 */
#include "floor.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "os/files.h"

namespace localfs_bench {

namespace {

/// The floor's passes over `folder`; with `count_children`, every subfolder's entries are counted too.
std::pair<std::vector<std::string>, std::size_t> floor_passes(const std::string& folder, unsigned threads,
                                                              bool count_children) {
  std::vector<std::string> names;
  auto fd = os::open_folder(folder);
  if (!fd) return {};
  os::FolderReader reader(fd->get());
  for (;;) {
    auto entry = reader.next_view();
    if (!entry || !*entry) break;
    names.emplace_back((*entry)->name);
  }
  std::atomic<std::size_t> children{0};
  {
    // The jthreads join when this block ends, so the sort and the final load below see finished
    // work.
    std::vector<std::jthread> workers;
    // Rounded up so no name is left over: 10 names on 8 threads give parts of 2, so threads 0 to 4
    // take them all and the last three get empty ranges.
    const std::size_t part = (names.size() + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::size_t counted = 0;
        for (std::size_t i = t * part; i < std::min(names.size(), (t + 1) * part); ++i) {
          auto status = os::stat_at(fd->get(), names[i], os::LinkMode::no_follow);
          if (!status) {
            // Blanked, not erased, because erasing would shift slots other threads are using; the
            // empty string stays in the result.
            names[i].clear();
            continue;
          }
          if (!count_children || !status->is_dir()) continue;
          auto inner = os::open_folder_at(fd->get(), names[i]);
          if (!inner) continue;
          os::FolderReader entries(inner->get());
          for (;;) {
            auto entry = entries.next_view();
            if (!entry || !*entry) break;
            ++counted;
          }
        }
        children += counted;
      });
    }
  }
  std::sort(names.begin(), names.end());
  return {std::move(names), children.load()};
}

}  // namespace

std::vector<std::string> list_floor(const std::string& folder, unsigned threads) {
  return floor_passes(folder, threads, /*count_children=*/false).first;
}

std::pair<std::vector<std::string>, std::size_t> list_floor_with_counts(const std::string& folder, unsigned threads) {
  return floor_passes(folder, threads, /*count_children=*/true);
}

}  // namespace localfs_bench
