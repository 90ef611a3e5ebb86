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
/// Entries a thread converts between two looks at the receiver and the clock.
constexpr std::size_t kConvertUnit = 16;
/// Folders counted together before their batches leave; the clock may send fewer.
constexpr std::size_t kCountGroup = 4096;

/// A folder of the first pass, waiting for its child count. The raw name is kept: a name that is not
/// valid UTF-8 is shown otherwise than stored.
struct FolderToCount {
  std::string raw_name;
  vfs::FileMeta meta;
};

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
  const unsigned threads = worker_threads();
  Clock::time_point clock = Clock::now();
  // Before each unit of work: stop for a receiver that has gone, and leave the batch once the clock says
  // so, but never before its first unit.
  auto keep_going = [&](std::size_t taken) {
    return !receiver_gone() && (taken == 0 || Clock::now() - clock < batch_time);
  };

  // First pass: every entry without its child count, in batches that double from 256 to 8192 and leave
  // at least every 30 ms while entries keep coming. The records of a batch are read first, then converted
  // on up to 8 threads; records the clock left out open the next batch.
  std::atomic<std::size_t> converted{0};
  std::size_t limit = kFirstBatch;
  std::vector<FolderToCount> folders;
  std::vector<os::RawEntry> records;
  os::FolderReader reader(fd->get());
  bool read_all = false;
  for (;;) {
    while (!read_all && records.size() < limit) {
      auto record = reader.next();
      if (!record) {
        sender.send(base::fail(path_error(record.error(), "cannot read", path)));
        return converted;
      }
      if (!*record) {
        read_all = true;
        break;
      }
      records.push_back(std::move(**record));
    }
    if (records.empty()) break;

    std::vector<std::optional<vfs::FileMeta>> converted_entries(records.size());
    const auto team = static_cast<unsigned>(part_count(records.size(), threads, kChunkEntries));
    std::size_t done = share_units(
        records.size(), kConvertUnit, team,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            converted_entries[i] = convert_entry(fd->get(), *folder, records[i], /*count_children=*/false);
          }
          converted += end - begin;
        },
        keep_going);
    if (receiver_gone()) return converted;

    std::vector<vfs::FileMeta> batch;
    batch.reserve(done);
    for (std::size_t i = 0; i < done; ++i) {
      if (!converted_entries[i]) continue;
      if (converted_entries[i]->is_dir) folders.push_back(FolderToCount{std::move(records[i].name), *converted_entries[i]});
      batch.push_back(std::move(*converted_entries[i]));
    }
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(done));
    if (!sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false})) return converted;
    clock = Clock::now();
    limit = std::min(limit * 2, kLargestBatch);
  }

  // Second pass: the folders again, now with their child counts, counted on up to 8 threads and sent 64 at
  // a time, or fewer when the clock says so.
  std::vector<vfs::FileMeta> batch;
  auto send_batch = [&] {
    bool sent = sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false});
    batch = {};
    clock = Clock::now();
    return sent;
  };
  for (std::size_t start = 0; start < folders.size();) {
    const std::size_t group = std::min(kCountGroup, folders.size() - start);
    std::size_t done = share_units(
        group, 1, threads,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = start + begin; i < start + end; ++i) {
            folders[i].meta.child_count = count_entries(fd->get(), folders[i].raw_name, receiver_gone);
          }
        },
        keep_going);
    if (receiver_gone()) return converted;
    for (std::size_t i = start; i < start + done; ++i) {
      batch.push_back(std::move(folders[i].meta));
      if (batch.size() >= kCountBatch && !send_batch()) return converted;
    }
    start += done;
    if (!batch.empty() && Clock::now() - clock >= batch_time && !send_batch()) return converted;
  }
  sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/true});
  return converted;
}

}  // namespace localfs::detail
