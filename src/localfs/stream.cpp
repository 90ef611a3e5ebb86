#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "localfs/local_fs_internal.h"

namespace localfs::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFirstBatch = 256;
constexpr std::size_t kLargestBatch = 8192;
constexpr std::size_t kCountBatch = 64;
/// Entries a thread converts between two looks at the receiver and the clock.
constexpr std::size_t kConvertUnit = 16;
/// Folders a thread counts between two looks at the receiver.
constexpr std::size_t kCountUnit = 8;

/// A folder of the first pass, waiting for its child count. The raw name is kept: a name that is not
/// valid UTF-8 is shown otherwise than stored.
struct FolderToCount {
  std::string raw_name;
  vfs::FileMeta meta;
};

/// Counts the children of the folders on several threads, taking them in order, while the producer waits
/// for each in turn and sends it on.
class ChildCounter {
 public:
  enum class Wait { counted, late, receiver_gone };

  ChildCounter(int folder_fd, std::vector<FolderToCount>& folders, unsigned threads, StopTest receiver_gone)
      : folder_fd_(folder_fd), folders_(folders), receiver_gone_(std::move(receiver_gone)),
        counted_(folders.size(), false) {
    const std::size_t units = (folders.size() + kCountUnit - 1) / kCountUnit;
    for (std::size_t i = 0; i < std::min<std::size_t>(threads, units); ++i) workers_.emplace_back([this] { count(); });
  }
  ChildCounter(const ChildCounter&) = delete;
  ChildCounter& operator=(const ChildCounter&) = delete;
  ~ChildCounter() { stop_ = true; }

  /// Waits until the folder at `index` is counted, `deadline` (when given) passes, or a counting thread
  /// has seen the receiver gone.
  Wait wait_for(std::size_t index, std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return counted_[index] || receiver_gone_seen_; };
    if (!deadline) {
      ready_.wait(lock, ready);
    } else if (!ready_.wait_until(lock, *deadline, ready)) {
      return Wait::late;
    }
    return counted_[index] ? Wait::counted : Wait::receiver_gone;
  }

 private:
  void count() {
    while (!stop_) {
      const std::size_t begin = next_.fetch_add(kCountUnit);
      if (begin >= folders_.size()) return;
      const std::size_t end = std::min(folders_.size(), begin + kCountUnit);
      if (receiver_gone_()) {
        {
          std::lock_guard lock(mutex_);
          receiver_gone_seen_ = true;
        }
        ready_.notify_all();
        return;
      }
      for (std::size_t i = begin; i < end; ++i) {
        folders_[i].meta.child_count = count_entries(folder_fd_, folders_[i].raw_name, receiver_gone_);
      }
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = begin; i < end; ++i) counted_[i] = true;
      }
      ready_.notify_one();
    }
  }

  const int folder_fd_;
  std::vector<FolderToCount>& folders_;
  const StopTest receiver_gone_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<bool> counted_;        // under mutex_
  bool receiver_gone_seen_ = false;  // under mutex_
  std::vector<std::jthread> workers_;  // last: joined before the members they use go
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
      if (converted_entries[i]->is_dir) {
        folders.push_back(FolderToCount{std::move(records[i].name), *converted_entries[i]});
      }
      batch.push_back(std::move(*converted_entries[i]));
    }
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(done));
    if (!sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false})) return converted;
    clock = Clock::now();
    limit = std::min(limit * 2, kLargestBatch);
  }

  // Second pass: the folders again, now with their child counts, counted on up to 8 threads and sent in
  // order, 64 at a time or whatever the clock gathered.
  std::vector<vfs::FileMeta> batch;
  auto send_batch = [&] {
    bool sent = sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false, /*repeats=*/true});
    batch = {};
    clock = Clock::now();
    return sent;
  };
  if (!folders.empty()) {
    ChildCounter counter(fd->get(), folders, threads, receiver_gone);
    for (std::size_t i = 0; i < folders.size();) {
      std::optional<Clock::time_point> deadline;
      if (!batch.empty()) deadline = clock + batch_time;
      switch (counter.wait_for(i, deadline)) {
        case ChildCounter::Wait::receiver_gone:
          return converted;
        case ChildCounter::Wait::late:
          if (!send_batch()) return converted;
          break;
        case ChildCounter::Wait::counted:
          batch.push_back(std::move(folders[i++].meta));
          if ((batch.size() >= kCountBatch || Clock::now() - clock >= batch_time) && !send_batch()) return converted;
          break;
      }
    }
  }
  sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/true, /*repeats=*/true});
  return converted;
}

}  // namespace localfs::detail
