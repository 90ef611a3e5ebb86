#include <algorithm>
#include <cerrno>
#include <chrono>

#include "localfs/local_fs_internal.h"

namespace localfs::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFirstBatch = 256;
constexpr std::size_t kLargestBatch = 8192;
constexpr std::size_t kCountBatch = 64;

}  // namespace

std::size_t produce_listing(const std::string& path, runtime::Sender<vfs::ListingItem>& sender,
                            Clock::duration batch_time) {
  auto folder = system_path(path);
  if (!folder) {
    sender.send(base::fail(folder.error()));
    return 0;
  }
  auto fd = os::open_folder(*folder);
  if (!fd) {
    sender.send(base::fail(path_error(fd.error(), "cannot read", path)));
    return 0;
  }
  auto receiver_gone = [&sender] { return sender.is_receiver_closed(); };

  // First pass: every entry without its child count, in batches that double from 256 to 8192 and leave
  // at least every 30 ms while entries keep coming.
  std::size_t converted = 0;
  std::size_t limit = kFirstBatch;
  Clock::time_point clock = Clock::now();
  std::vector<vfs::FileMeta> batch;
  // The folders with their raw names: a name that is not valid UTF-8 is shown otherwise than stored.
  std::vector<std::pair<std::string, vfs::FileMeta>> folders;
  os::FolderReader reader(fd->get());
  for (;;) {
    auto record = reader.next();
    if (!record) {
      sender.send(base::fail(path_error(record.error(), "cannot read", path)));
      return converted;
    }
    if (!*record) break;
    // Tested before every entry, also inside one buffer of records: a dropped stream stops the work.
    if (receiver_gone()) return converted;
    auto meta = convert_entry(fd->get(), *folder, **record, /*count_children=*/false);
    ++converted;
    if (!meta) continue;
    if (meta->is_dir) folders.emplace_back((*record)->name, *meta);
    batch.push_back(std::move(*meta));
    if (batch.size() >= limit || Clock::now() - clock >= batch_time) {
      if (!sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false})) return converted;
      batch = {};
      clock = Clock::now();
      limit = std::min(limit * 2, kLargestBatch);
    }
  }
  if (!batch.empty()) {
    if (!sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false})) return converted;
    batch = {};
  }

  // Second pass: the folders again, now with their child counts, 64 at a time.
  for (auto& [raw_name, meta] : folders) {
    if (receiver_gone()) return converted;
    meta.child_count = count_entries(fd->get(), raw_name, receiver_gone);
    if (receiver_gone()) return converted;
    batch.push_back(std::move(meta));
    if (batch.size() >= kCountBatch || Clock::now() - clock >= batch_time) {
      if (!sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false, /*repeats=*/true})) return converted;
      batch = {};
      clock = Clock::now();
    }
  }
  sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/true, /*repeats=*/true});
  return converted;
}

}  // namespace localfs::detail
