#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/unicode.h"
#include "localfs/local_fs_internal.h"
#include "os/file_errors.h"

namespace localfs::detail {

unsigned worker_threads() {
  unsigned processors = os::processor_count();
  if (processors == 0) return 4;
  return std::min(processors, kMaxThreads);
}

std::optional<vfs::FileMeta> convert_entry(int folder_fd, const std::string& folder, const os::RawEntry& raw,
                                           bool count_children, const StopTest& stop) {
  std::string path = child_path(folder, raw.name);
  auto own = os::stat_at(folder_fd, raw.name, os::LinkMode::no_follow);
  if (!own) {
    // Gone between reading the folder and reading the entry: it is no longer part of the folder.
    if (own.error() == ENOENT) return std::nullopt;
    vfs::FileMeta meta = build_entry(path, std::nullopt, std::nullopt, std::nullopt);
    meta.is_dir = raw.type == os::EntryType::folder;
    meta.is_symlink = raw.type == os::EntryType::link;
    return meta;
  }
  std::optional<os::FileStatus> target;
  if (own->is_symlink()) {
    auto followed = os::stat_at(folder_fd, raw.name, os::LinkMode::follow);
    if (followed) target = *followed;
  }
  const os::FileStatus& effective = target ? *target : *own;
  std::optional<std::uint32_t> count;
  // Only folders are ever opened: a FIFO or a device is never read.
  if (count_children && effective.is_dir()) count = count_entries(folder_fd, raw.name, stop);
  return build_entry(path, *own, target, count);
}

base::Result<std::vector<os::RawEntry>> read_records(int folder_fd, const std::string& shown, bool skip_failures) {
  std::vector<os::RawEntry> records;
  os::FolderReader reader(folder_fd);
  for (;;) {
    auto entry = reader.next();
    if (!entry) {
      if (skip_failures) return records;
      return base::fail(path_error(entry.error(), "cannot read", shown));
    }
    if (!*entry) return records;
    records.push_back(std::move(**entry));
  }
}

std::vector<vfs::FileMeta> convert_all(int folder_fd, const std::string& folder,
                                       const std::vector<os::RawEntry>& records, bool count_children,
                                       unsigned threads) {
  auto convert_range = [&](std::size_t begin, std::size_t end, std::vector<vfs::FileMeta>& out) {
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      if (auto meta = convert_entry(folder_fd, folder, records[i], count_children)) out.push_back(std::move(*meta));
    }
  };
  std::size_t n = records.size();
  std::vector<vfs::FileMeta> result;
  if (n <= kChunkEntries || threads <= 1) {
    convert_range(0, n, result);
    return result;
  }
  std::size_t chunk = std::max<std::size_t>((n + threads - 1) / threads, kChunkEntries);
  std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::vector<vfs::FileMeta>> parts(chunks);
  {
    // Statx on one shared folder descriptor is safe from several threads; each thread writes only its own
    // part, so nothing is locked.
    std::vector<std::jthread> workers;
    workers.reserve(chunks - 1);
    for (std::size_t c = 1; c < chunks; ++c) {
      workers.emplace_back([&, c] { convert_range(c * chunk, std::min(n, (c + 1) * chunk), parts[c]); });
    }
    convert_range(0, std::min(n, chunk), parts[0]);
  }
  result = std::move(parts[0]);
  for (std::size_t c = 1; c < chunks; ++c) {
    std::move(parts[c].begin(), parts[c].end(), std::back_inserter(result));
  }
  return result;
}

base::Result<std::vector<vfs::FileMeta>> list_folder(const std::string& path, unsigned threads) {
  auto folder = system_path(path);
  if (!folder) return base::fail(folder.error());
  auto fd = os::open_folder(*folder);
  if (!fd) return base::fail(path_error(fd.error(), "cannot read", path));
  auto records = read_records(fd->get(), path, /*skip_failures=*/false);
  if (!records) return base::fail(records.error());
  std::vector<vfs::FileMeta> entries = convert_all(fd->get(), *folder, *records, /*count_children=*/true, threads);
  sort_listing(entries);
  return entries;
}

base::Result<std::vector<vfs::FileMeta>> list_folder_for_walk(const std::string& path) {
  auto folder = system_path(path);
  if (!folder) return base::fail(folder.error());
  auto fd = os::open_folder(*folder);
  if (!fd) return base::fail(path_error(fd.error(), "cannot read", path));
  auto records = read_records(fd->get(), path, /*skip_failures=*/true);
  if (!records) return base::fail(records.error());
  return convert_all(fd->get(), *folder, *records, /*count_children=*/false, worker_threads());
}

base::Result<vfs::UsageListing> list_folder_usage(const std::string& path) {
  auto folder = system_path(path);
  if (!folder) return base::fail(folder.error());
  auto fd = os::open_folder(*folder);
  if (!fd) return base::fail(path_error(fd.error(), "cannot read", path));
  auto own = os::stat_fd(fd->get());
  if (!own) return base::fail(path_error(own.error(), "cannot read", path));
  auto records = read_records(fd->get(), path, /*skip_failures=*/false);
  if (!records) return base::fail(records.error());

  vfs::UsageListing listing;
  listing.volume = own->device();
  listing.allocated = own->blocks * 512;
  listing.rows.reserve(records->size());
  for (const os::RawEntry& raw : *records) {
    vfs::UsageRow row;
    row.meta.name = base::to_display_utf8(raw.name);
    row.meta.path = child_path(*folder, raw.name);
    row.meta.hidden = raw.name.front() == '.';
    auto status = os::stat_at(fd->get(), raw.name, os::LinkMode::no_follow);
    if (!status) {
      if (status.error() == ENOENT) continue;
      row.meta.is_dir = raw.type == os::EntryType::folder;
      row.meta.is_symlink = raw.type == os::EntryType::link;
      listing.rows.push_back(std::move(row));
      continue;
    }
    row.meta.is_symlink = status->is_symlink();
    row.meta.is_dir = status->is_dir();
    if (row.meta.is_symlink) {
      // A link to a folder shows as a folder, as in every other listing; it is never entered here.
      auto target = os::stat_at(fd->get(), raw.name, os::LinkMode::follow);
      row.meta.is_dir = target && target->is_dir();
    }
    row.meta.size = row.meta.is_dir ? 0 : status->size;
    row.meta.modified = millis_since_epoch(status->modified);
    row.allocated = status->blocks * 512;
    if (!status->is_dir() && !row.meta.is_dir && status->blocks > 0) {
      row.file_key = std::pair<std::uint64_t, std::uint64_t>(status->device(), status->inode);
    }
    listing.rows.push_back(std::move(row));
  }
  return listing;
}

}  // namespace localfs::detail
