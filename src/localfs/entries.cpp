#include "localfs/entries.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>

#include "os/text_case.h"

namespace localfs {

std::int64_t millis_since_epoch(os::Timestamp time) {
  // Whole nanoseconds first: seconds * 1000 + nanoseconds / 10^6 would round -1.5 ms down to -2.
  __int128 nanoseconds = static_cast<__int128>(time.seconds) * 1'000'000'000 + time.nanoseconds;
  return static_cast<std::int64_t>(nanoseconds / 1'000'000);
}

std::string file_identity(const os::FileStatus& status) {
  char text[48];
  std::snprintf(text, sizeof text, "%llx:%llx", static_cast<unsigned long long>(status.device()),
                static_cast<unsigned long long>(status.inode));
  return text;
}

namespace {

std::string last_component(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? path : "/";
  std::size_t start = path.rfind('/', end);
  std::string name = path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
  if (name == "." || name == "..") return path;
  return name;
}

}  // namespace

vfs::FileMeta build_entry(const std::string& path, const std::optional<os::FileStatus>& own,
                          const std::optional<os::FileStatus>& target, std::optional<std::uint32_t> child_count) {
  vfs::FileMeta meta;
  meta.name = last_component(path);
  meta.path = path;
  meta.hidden = !meta.name.empty() && meta.name.front() == '.' && meta.name != "/";
  if (own) {
    meta.is_symlink = own->is_symlink();
    meta.version_tag = file_identity(*own);
  }
  const std::optional<os::FileStatus>& effective = target ? target : own;
  if (effective) {
    meta.is_dir = effective->is_dir();
    meta.size = meta.is_dir ? 0 : effective->size;
    meta.modified = millis_since_epoch(effective->modified);
    meta.mode = effective->mode;
  }
  meta.child_count = child_count;
  return meta;
}

std::optional<std::uint32_t> count_entries(int folder_fd, const std::string& name, const StopTest& stop) {
  auto folder = os::open_folder_at(folder_fd, name);
  if (!folder) return std::nullopt;
  os::FolderReader reader(folder->get());
  std::uint32_t count = 0;
  for (;;) {
    auto entry = reader.next();
    if (!entry) return std::nullopt;
    if (!*entry) return count;
    if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
    if (stop && stop()) return std::nullopt;
  }
}

void sort_listing(std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(os::lower_case(entry.name));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    if (int c = keys[a].compare(keys[b]); c != 0) return c < 0;
    return entries[a].name < entries[b].name;
  });
  std::vector<vfs::FileMeta> sorted;
  sorted.reserve(entries.size());
  for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

}  // namespace localfs
