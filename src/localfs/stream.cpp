#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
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

/// Counts the children of folders on several threads while the first pass still finds them: the
/// producer adds each batch's folders as it sends the batch, the threads take them in order, and the
/// producer later waits for each in turn and sends it on. The folders live in a deque, so a folder being
/// counted stays in place while more are added.
class ChildCounter {
 public:
  enum class Wait { counted, late, receiver_gone };

  ChildCounter(int folder_fd, unsigned threads, StopTest receiver_gone)
      : folder_fd_(folder_fd), threads_(threads), receiver_gone_(std::move(receiver_gone)) {}
  ChildCounter(const ChildCounter&) = delete;
  ChildCounter& operator=(const ChildCounter&) = delete;
  ~ChildCounter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
  }

  /// Adds folders to count after those added before; a thread starts for every unit of them, up to the
  /// number of threads.
  void add(std::vector<FolderToCount>&& folders) {
    if (folders.empty()) return;
    std::size_t units = 0;
    {
      std::lock_guard lock(mutex_);
      for (FolderToCount& folder : folders) folders_.push_back(Counted{std::move(folder), false});
      units = (folders_.size() - next_ + kCountUnit - 1) / kCountUnit;
    }
    work_.notify_all();
    while (workers_.size() < threads_ && units > 0) {
      workers_.emplace_back([this] { count(); });
      --units;
    }
  }

  /// No folder is added any more: the threads end once every folder is counted.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    work_.notify_all();
  }

  /// The number of folders added.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return folders_.size();
  }

  /// Waits until the folder at `index` is counted, `deadline` (when given) passes, or a counting thread
  /// has seen the receiver gone. A counted folder's entry is the caller's to take.
  Wait wait_for(std::size_t index, std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return folders_[index].counted || receiver_gone_seen_; };
    if (!deadline) {
      ready_.wait(lock, ready);
    } else if (!ready_.wait_until(lock, *deadline, ready)) {
      return Wait::late;
    }
    return folders_[index].counted ? Wait::counted : Wait::receiver_gone;
  }

  /// The entry of the folder at `index`, once `wait_for` has answered `counted`: no thread reads it any more.
  vfs::FileMeta take(std::size_t index) {
    std::lock_guard lock(mutex_);
    return std::move(folders_[index].folder.meta);
  }

 private:
  struct Counted {
    FolderToCount folder;
    bool counted;
  };

  void count() {
    std::vector<FolderToCount*> unit;
    unit.reserve(kCountUnit);
    for (;;) {
      std::size_t begin = 0;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stop_ || next_ < folders_.size() || finished_; });
        if (stop_ || next_ >= folders_.size()) return;
        begin = next_;
        next_ = std::min(folders_.size(), begin + kCountUnit);
        unit.clear();
        for (std::size_t i = begin; i < next_; ++i) unit.push_back(&folders_[i].folder);
      }
      if (receiver_gone_()) {
        {
          std::lock_guard lock(mutex_);
          receiver_gone_seen_ = true;
          stop_ = true;
        }
        ready_.notify_all();
        work_.notify_all();
        return;
      }
      for (FolderToCount* folder : unit) {
        folder->meta.child_count = count_entries(folder_fd_, folder->raw_name, receiver_gone_);
      }
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < unit.size(); ++i) folders_[begin + i].counted = true;
      }
      ready_.notify_one();
    }
  }

  const int folder_fd_;
  const unsigned threads_;
  const StopTest receiver_gone_;
  std::mutex mutex_;
  std::condition_variable work_;    // a folder was added, the last one was added, or the work stops
  std::condition_variable ready_;   // a folder was counted, or the receiver was seen gone
  std::deque<Counted> folders_;     // under mutex_; an element a thread counts is its own until counted
  std::size_t next_ = 0;            // under mutex_: the first folder no thread has taken
  bool finished_ = false;           // under mutex_
  bool stop_ = false;               // under mutex_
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
  // on up to 8 threads; records the clock left out open the next batch. The folders of each batch go to
  // the counter as the batch is sent, so their children are counted while the first pass goes on.
  std::atomic<std::size_t> converted{0};
  std::size_t limit = kFirstBatch;
  ChildCounter counter(fd->get(), threads, receiver_gone);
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

    // A folder's entry is copied for the second pass by the thread that converted it.
    std::vector<std::optional<vfs::FileMeta>> converted_entries(records.size());
    std::vector<std::optional<vfs::FileMeta>> folder_entries(records.size());
    const auto team = static_cast<unsigned>(part_count(records.size(), threads, kChunkEntries));
    std::size_t done = share_units(
        records.size(), kConvertUnit, team,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            converted_entries[i] = convert_entry(fd->get(), *folder, records[i], /*count_children=*/false);
            if (converted_entries[i] && converted_entries[i]->is_dir) folder_entries[i] = *converted_entries[i];
          }
          converted += end - begin;
        },
        keep_going);
    if (receiver_gone()) return converted;

    std::vector<vfs::FileMeta> batch;
    batch.reserve(done);
    std::vector<FolderToCount> folders;
    for (std::size_t i = 0; i < done; ++i) {
      if (!converted_entries[i]) continue;
      if (folder_entries[i]) {
        folders.push_back(FolderToCount{std::move(records[i].name), std::move(*folder_entries[i])});
      }
      batch.push_back(std::move(*converted_entries[i]));
    }
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(done));
    counter.add(std::move(folders));
    if (!sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false})) return converted;
    clock = Clock::now();
    limit = std::min(limit * 2, kLargestBatch);
  }
  counter.finish();

  // Second pass: the folders again, now with their child counts, sent in order as they are counted, 64 at
  // a time or whatever the clock gathered.
  std::vector<vfs::FileMeta> batch;
  auto send_batch = [&] {
    bool sent = sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false, /*repeats=*/true});
    batch = {};
    clock = Clock::now();
    return sent;
  };
  const std::size_t folder_count = counter.size();
  for (std::size_t i = 0; i < folder_count;) {
    std::optional<Clock::time_point> deadline;
    if (!batch.empty()) deadline = clock + batch_time;
    switch (counter.wait_for(i, deadline)) {
      case ChildCounter::Wait::receiver_gone:
        return converted;
      case ChildCounter::Wait::late:
        if (!send_batch()) return converted;
        break;
      case ChildCounter::Wait::counted:
        batch.push_back(counter.take(i++));
        if ((batch.size() >= kCountBatch || Clock::now() - clock >= batch_time) && !send_batch()) return converted;
        break;
    }
  }
  sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/true, /*repeats=*/true});
  return converted;
}

}  // namespace localfs::detail
