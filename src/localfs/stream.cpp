#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "localfs/local_fs_internal.h"

namespace localfs::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFirstBatch = 256;
constexpr std::size_t kLargestBatch = 8192;
/// The first size limit of the second pass, which doubles after each send up to `kLargestBatch`.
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
  bool plain = false;  ///< its own metadata, read by the first pass, showed `is_plain_folder`
};

/// Jobs of one listing posted to its pool, which end before the listing does. A job the pool starts only
/// after `join` does nothing, so the pool may start the jobs late or never: the caller does their work too.
/// The jobs run on the pool's threads rather than on threads of their own: the entries they make are freed
/// elsewhere once sent, and the arena of a thread started for one visit keeps several megabytes of them
/// resident after the thread has gone, one arena after another as visits come, where the pool's threads
/// keep serving listing after listing from the same few.
class PooledJobs {
 public:
  explicit PooledJobs(runtime::WorkerPool& pool) : pool_(pool), state_(std::make_shared<State>()) {}
  PooledJobs(const PooledJobs&) = delete;
  PooledJobs& operator=(const PooledJobs&) = delete;
  ~PooledJobs() { join(); }

  /// Jobs posted so far.
  std::size_t size() const { return posted_; }

  /// Posts `job`, which must not throw; it runs unless `join` came first.
  void post(std::function<void()> job) {
    ++posted_;
    pool_.post([state = state_, job = std::move(job)] {
      {
        std::lock_guard lock(state->mutex);
        if (state->joined) return;
        ++state->running;
      }
      job();
      std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->idle.notify_all();
    });
  }

  /// Waits for the jobs running now; those not started yet never run.
  void join() {
    std::unique_lock lock(state_->mutex);
    state_->joined = true;
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;  // under mutex
    bool joined = false;      // under mutex
  };
  runtime::WorkerPool& pool_;
  std::shared_ptr<State> state_;  // shared with the posted jobs, which may outlive the listing
  std::size_t posted_ = 0;
};

/// Converts the records of the first pass on a team of pool jobs that ends with the pass. The
/// producer appends records as it reads them; the jobs take them `kConvertUnit` at a time, in order,
/// but never past the end of the batch being filled, so a receiver that has gone leaves at most that batch
/// converted. The producer takes the converted prefix whenever a batch is due and converts alongside the
/// threads while it waits. No thread waits for the others between batches.
class Converter {
 public:
  Converter(int folder_fd, const std::string& folder, unsigned threads, StopTest receiver_gone,
            runtime::WorkerPool& pool)
      : folder_fd_(folder_fd),
        folder_(folder),
        threads_(threads),
        receiver_gone_(std::move(receiver_gone)),
        workers_(pool) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
  }

  /// Appends records read after those added before. A helper job is posted for every `kChunkEntries`
  /// records added, up to one less than the team (the producer is the other one).
  void add(std::vector<os::RawEntry>& records) {
    if (records.empty()) return;
    std::size_t added = 0;
    {
      std::lock_guard lock(mutex_);
      for (os::RawEntry& record : records) slots_.push_back(Slot{std::move(record), std::nullopt, false, false});
      added = taken_ + slots_.size();
    }
    records.clear();
    work_.notify_all();
    while (workers_.size() + 1 < threads_ && added > (workers_.size() + 1) * kChunkEntries) {
      workers_.post([this] { run(); });
    }
  }

  /// Lets the threads convert up to `size` records past those taken: the batch being filled.
  void open_batch(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      batch_end_ = taken_ + size;
    }
    work_.notify_all();
  }

  /// No record is added any more.
  void finish_reading() {
    {
      std::lock_guard lock(mutex_);
      reading_finished_ = true;
    }
    work_.notify_all();
  }

  /// Records converted in order past those taken, and whether they are all the records left.
  struct Ready {
    std::size_t count = 0;
    bool all = false;
  };

  /// Converts one unit on the caller's thread when one is free, then answers what is ready.
  Ready help_and_look() {
    std::unique_lock lock(mutex_);
    if (auto unit = claim(lock)) convert(lock, *unit);
    return ready(lock);
  }

  /// What is ready once `want` records are, every record left is, or at least one is and `deadline` has
  /// passed; the caller converts units itself meanwhile. Answers none once the receiver is seen gone.
  std::optional<Ready> wait_ready(std::size_t want, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (receiver_gone_seen_) return std::nullopt;
      const Ready now = ready(lock);
      if (now.count >= want || now.all || (now.count > 0 && Clock::now() >= deadline)) return now;
      if (auto unit = claim(lock)) {
        convert(lock, *unit);
      } else if (now.count > 0) {
        ready_.wait_until(lock, deadline);
      } else {
        ready_.wait(lock);
      }
    }
  }

  /// Moves the first `n` converted entries out to `batch`, and copies the folders among them to `folders`
  /// with their raw names. Entries that vanished since the folder was read are left out.
  void take(std::size_t n, std::vector<vfs::FileMeta>& batch, std::vector<FolderToCount>& folders) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < n; ++i) {
      Slot& slot = slots_.front();
      if (slot.meta) {
        if (slot.meta->is_dir) {
          folders.push_back(FolderToCount{std::move(slot.record.name), *slot.meta, slot.plain_folder});
        }
        batch.push_back(std::move(*slot.meta));
      }
      slots_.pop_front();
    }
    taken_ += n;
  }

  /// True when reading finished and every record was taken.
  bool all_taken() {
    std::lock_guard lock(mutex_);
    return reading_finished_ && slots_.empty();
  }

  /// The number of records converted so far.
  std::size_t converted() {
    std::lock_guard lock(mutex_);
    return converted_;
  }

 private:
  struct Slot {
    os::RawEntry record;
    std::optional<vfs::FileMeta> meta;
    bool plain_folder;  // the first look showed `is_plain_folder`: the count needs no other
    bool done;
  };
  /// Records [begin, end), counted from the first record ever added.
  struct Unit {
    std::size_t begin;
    std::size_t end;
  };

  Ready ready(std::unique_lock<std::mutex>&) const {
    const std::size_t count = ready_end_ - taken_;
    return Ready{count, reading_finished_ && count == slots_.size()};
  }

  /// The next unit no thread has taken, within the batch being filled; none when there is none now.
  std::optional<Unit> claim(std::unique_lock<std::mutex>&) {
    const std::size_t end = std::min({next_ + kConvertUnit, taken_ + slots_.size(), batch_end_});
    if (stop_ || next_ >= end) return std::nullopt;
    Unit unit{next_, end};
    next_ = end;
    return unit;
  }

  /// Converts `unit` with the lock released, then marks it done and moves the converted prefix on. The
  /// slots of a claimed unit stay in place: records are added at the back and taken only once converted.
  void convert(std::unique_lock<std::mutex>& lock, Unit unit) {
    std::vector<Slot*> slots;
    slots.reserve(unit.end - unit.begin);
    for (std::size_t i = unit.begin; i < unit.end; ++i) slots.push_back(&slots_[i - taken_]);
    lock.unlock();
    const bool gone = receiver_gone_();
    if (!gone) {
      for (Slot* slot : slots) {
        std::optional<os::FileStatus> own;
        slot->meta = convert_entry(folder_fd_, folder_, slot->record, own);
        slot->plain_folder = own && is_plain_folder(*own);
      }
    }
    lock.lock();
    if (gone) {
      receiver_gone_seen_ = true;
      stop_ = true;
      lock.unlock();
      ready_.notify_all();
      work_.notify_all();
      lock.lock();
      return;
    }
    converted_ += unit.end - unit.begin;
    for (Slot* slot : slots) slot->done = true;
    while (ready_end_ < taken_ + slots_.size() && slots_[ready_end_ - taken_].done) ++ready_end_;
    ready_.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (auto unit = claim(lock)) {
        convert(lock, *unit);
        continue;
      }
      if (stop_ || (reading_finished_ && next_ >= taken_ + slots_.size())) return;
      work_.wait(lock);
    }
  }

  const int folder_fd_;
  const std::string& folder_;
  const unsigned threads_;
  const StopTest receiver_gone_;
  std::mutex mutex_;
  std::condition_variable work_;   // records were added, a batch opened, reading finished, or the work stops
  std::condition_variable ready_;  // a unit was converted, or the receiver was seen gone
  std::deque<Slot> slots_;         // under mutex_: the records not yet taken, in order
  std::size_t taken_ = 0;          // under mutex_: records taken, all converted
  std::size_t ready_end_ = 0;      // under mutex_: every record before it is converted
  std::size_t next_ = 0;           // under mutex_: the first record no thread has claimed
  std::size_t batch_end_ = 0;      // under mutex_: threads claim no record from here on
  std::size_t converted_ = 0;      // under mutex_
  bool reading_finished_ = false;  // under mutex_
  bool stop_ = false;              // under mutex_
  bool receiver_gone_seen_ = false;  // under mutex_
  PooledJobs workers_;  // last: joined before the members they use go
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
    // The counting threads wake the caller only once this folder is counted.
    awaited_ = index;
    bool in_time = true;
    if (!deadline) {
      ready_.wait(lock, ready);
    } else {
      in_time = ready_.wait_until(lock, *deadline, ready);
    }
    awaited_ = kNoneAwaited;
    if (!in_time) return Wait::late;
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
        // The first pass's look serves the count of a plain folder; any other is looked at again.
        folder->meta.child_count = folder->plain ? count_plain_folder(folder_fd_, folder->raw_name, receiver_gone_)
                                                 : count_entries(folder_fd_, folder->raw_name, receiver_gone_);
      }
      bool awaited = false;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < unit.size(); ++i) folders_[begin + i].counted = true;
        awaited = awaited_ >= begin && awaited_ < begin + unit.size();
      }
      if (awaited) ready_.notify_one();
    }
  }

  const int folder_fd_;
  const unsigned threads_;
  const StopTest receiver_gone_;
  std::mutex mutex_;
  std::condition_variable work_;    // a folder was added, the last one was added, or the work stops
  std::condition_variable ready_;   // the folder awaited was counted, or the receiver was seen gone
  std::deque<Counted> folders_;     // under mutex_; an element a thread counts is its own until counted
  static constexpr std::size_t kNoneAwaited = static_cast<std::size_t>(-1);
  std::size_t next_ = 0;            // under mutex_: the first folder no thread has taken
  std::size_t awaited_ = kNoneAwaited;  // under mutex_: the folder the producer waits for
  bool finished_ = false;           // under mutex_
  bool stop_ = false;               // under mutex_
  bool receiver_gone_seen_ = false;  // under mutex_
  std::vector<std::jthread> workers_;  // last: joined before the members they use go
};

}  // namespace

std::size_t produce_listing(const std::string& path, runtime::Sender<vfs::ListingItem>& sender,
                            runtime::WorkerPool& pool, Clock::duration batch_time) {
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

  // First pass: every entry without its child count, in batches that double from 256 to 8192 and leave
  // at least every 30 ms while entries keep coming. The records are read `kChunkEntries` at a time and
  // converted on the team of `Converter` while more are read; a batch takes the converted prefix. The
  // folders of each batch go to the counter as the batch is sent, so their children are counted while the
  // first pass goes on.
  std::size_t limit = kFirstBatch;
  ChildCounter counter(fd->get(), threads, receiver_gone);
  Converter converter(fd->get(), *folder, threads, receiver_gone, pool);
  converter.open_batch(limit);
  std::vector<os::RawEntry> records;
  records.reserve(kChunkEntries);
  os::FolderReader reader(fd->get());
  bool read_all = false;
  while (!converter.all_taken()) {
    while (!read_all && records.size() < kChunkEntries) {
      auto record = reader.next();
      if (!record) {
        sender.send(base::fail(path_error(record.error(), "cannot read", path)));
        return converter.converted();
      }
      if (!*record) {
        read_all = true;
        break;
      }
      records.push_back(std::move(**record));
    }
    converter.add(records);
    if (read_all) converter.finish_reading();

    // While records are still being read, convert one unit and look; once all are read, wait for the batch,
    // the clock or the end.
    const Clock::time_point due = clock + batch_time;
    Converter::Ready ready;
    if (read_all) {
      auto waited = converter.wait_ready(limit, due);
      if (!waited) return converter.converted();
      ready = *waited;
    } else {
      ready = converter.help_and_look();
      if (receiver_gone()) return converter.converted();
    }
    if (ready.count == 0 || (ready.count < limit && !ready.all && Clock::now() < due)) continue;

    std::vector<vfs::FileMeta> batch;
    std::vector<FolderToCount> folders;
    const std::size_t size = std::min(ready.count, limit);
    batch.reserve(size);
    converter.take(size, batch, folders);
    counter.add(std::move(folders));
    if (!sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false})) return converter.converted();
    clock = Clock::now();
    limit = std::min(limit * 2, kLargestBatch);
    converter.open_batch(limit);
  }
  counter.finish();

  // Second pass: the folders again, now with their child counts, sent in order as they are counted, in
  // batches that double from 64 to 8192 and leave at least every 30 ms while counts keep coming: the
  // first counts show at once, and a folder of many subfolders needs few messages, each of which costs
  // the receiver a look at the tab's rows. Batches of a limit wait for the receiver only while as many
  // entries as one largest batch are waiting, which is all the channel holds of the first pass, so the
  // producer hands small batches over without waiting for the receiver to wake for each one.
  std::vector<vfs::FileMeta> batch;
  std::size_t count_limit = kCountBatch;
  auto room = [&] { return kLargestBatch / count_limit; };
  auto send_batch = [&] {
    bool sent = sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/false, /*repeats=*/true}, room());
    batch = {};
    clock = Clock::now();
    count_limit = std::min(count_limit * 2, kLargestBatch);
    return sent;
  };
  const std::size_t folder_count = counter.size();
  for (std::size_t i = 0; i < folder_count;) {
    std::optional<Clock::time_point> deadline;
    if (!batch.empty()) deadline = clock + batch_time;
    switch (counter.wait_for(i, deadline)) {
      case ChildCounter::Wait::receiver_gone:
        return converter.converted();
      case ChildCounter::Wait::late:
        if (!send_batch()) return converter.converted();
        break;
      case ChildCounter::Wait::counted:
        batch.push_back(counter.take(i++));
        if ((batch.size() >= count_limit || Clock::now() - clock >= batch_time) && !send_batch()) {
          return converter.converted();
        }
        break;
    }
  }
  sender.send(vfs::ListingBatch{std::move(batch), /*complete=*/true, /*repeats=*/true}, room());
  return converter.converted();
}

}  // namespace localfs::detail
