#include "analysis/usage.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "vfs/walk.h"

namespace analysis {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// The file identities already counted, for hard links to count once: shared by the walk's workers and
/// split in shards, each with its own lock and open-addressed table, so that workers seldom wait for each
/// other and an identity costs no allocation of its own.
class IdentitySet {
 public:
  using Key = std::pair<std::uint64_t, std::uint64_t>;

  /// True when `key` was not there before.
  bool insert(const Key& key) {
    const std::uint64_t hash = mixed(key);
    Shard& shard = shards_[hash % kShards];
    std::lock_guard lock(shard.mutex);
    if ((shard.count + 1) * 2 > shard.slots.size()) grow(shard);
    const std::size_t mask = shard.slots.size() - 1;
    for (std::size_t at = (hash / kShards) & mask;; at = (at + 1) & mask) {
      Slot& slot = shard.slots[at];
      if (!slot.used) {
        slot = Slot{key, true};
        ++shard.count;
        return true;
      }
      if (slot.key == key) return false;
    }
  }

 private:
  static constexpr std::size_t kShards = 64;
  struct Slot {
    Key key{};
    bool used = false;
  };
  struct Shard {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::size_t count = 0;
  };

  static std::uint64_t mixed(const Key& key) {
    std::uint64_t x = key.first * 0x9E3779B97F4A7C15ull ^ key.second;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  static void grow(Shard& shard) {
    const std::size_t size = std::max<std::size_t>(64, shard.slots.size() * 2);
    std::vector<Slot> old = std::exchange(shard.slots, std::vector<Slot>(size));
    const std::size_t mask = shard.slots.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t at = (mixed(slot.key) / kShards) & mask;
      while (shard.slots[at].used) at = (at + 1) & mask;
      shard.slots[at] = slot;
    }
  }

  Shard shards_[kShards];
};

/// A file kept in its folder's answer: its usage and where its name, and its path when its listing gave one,
/// lie in the folder's `text`, so that a file costs no allocation of its own until it is put in the answer.
struct FileRecord {
  std::uint64_t bytes = 0;
  std::uint32_t name_at = 0;
  std::uint32_t name_size = 0;
  std::uint32_t path_at = 0;
  std::uint32_t path_size = 0;
};

/// One folder of the walk: its own usage until it is listed, then with its files' usage added and its
/// largest files.
struct FolderRecord {
  std::string name;
  std::string path;
  std::size_t parent = 0;  ///< the folder it was found in (the root: itself)
  std::uint64_t bytes = 0;
  std::uint64_t items = 0;
  std::uint64_t folded = 0;
  std::vector<FileRecord> files;  ///< its largest files, at most 200
  std::string text;               ///< the names (and paths) of `files`
  /// Set when its listing gave its files' names alone: their paths are this text followed by the name.
  std::optional<std::string> file_prefix;
};

/// What the walk's workers share. Folders wait in one queue; a worker takes one and walks below it on its
/// own, depth first (each folder's files summed there, the folder keeping only its largest files), and
/// hands in what it found in one short hold of the lock every `kHandInEvery` folders, when it runs out of
/// folders, or when the walk runs fewer workers than its limit: then every folder it holds but the one it
/// lists next goes to the queue, and workers are started for them. Workers end when they hold no folder
/// and the queue is empty, so no thread waits for work. Shared with the workers, so a listing abandoned by a
/// cancel can still finish after the walk has returned; once `stopped`, what a worker brings is dropped.
struct UsageShared {
  UsageShared(runtime::WorkerPool& pool, std::shared_ptr<vfs::Vfs> location,
              std::shared_ptr<vfs::OperationControl> control, std::size_t limit)
      : pool(pool), location(std::move(location)), control(std::move(control)), limit(limit), entered(*this->location) {}

  runtime::WorkerPool& pool;
  const std::shared_ptr<vfs::Vfs> location;
  const std::shared_ptr<vfs::OperationControl> control;
  std::shared_ptr<vfs::WalkListings> listings;
  const std::size_t limit;
  IdentitySet identities;
  vfs::walk::EnteredFolders entered;

  std::mutex mutex;
  std::condition_variable finished;  ///< told when the last worker ends
  /// Every folder handed in, each after its parent.
  std::deque<FolderRecord> nodes;
  std::vector<std::size_t> queue;  ///< folders still to be listed, the last found first
  /// Workers started and not ended: changed under the lock, read without it by a worker asking whether
  /// the walk has room for another.
  std::atomic<std::size_t> active = 0;
  std::atomic<bool> stopped = false;
  std::string current;  ///< the folder listed last by a worker that handed in last
  Inventory inventory;
};

/// Folders a worker lists on its own before it hands in what it found: few hand-ins, and a cancel or a
/// progress message still sees the walk's tree within a few folders.
constexpr std::size_t kHandInEvery = 64;

/// One folder's listing, tallied by the worker that listed it.
struct FolderTally {
  std::uint64_t own = 0;    ///< the listed folder's own usage
  std::uint64_t files = 0;  ///< its files' usage
  std::uint64_t file_count = 0;
  std::uint64_t dirs = 0;  ///< folder rows, descended or not
  std::uint64_t folded = 0;
  std::vector<FileRecord> largest;  ///< its largest files, at most `kUsageCutAt` until cut
  std::string text;                 ///< the names (and paths) of `largest`
  std::optional<std::string> file_prefix;
  /// Why the walk must end here: a folder row it may not enter (`vfs::walk::EnteredFolders`).
  std::optional<base::Error> bound;
};

/// Keeps the 200 largest of `tally`'s files (the first found among equals), their text only.
void keep_largest(FolderTally& tally) {
  std::stable_sort(tally.largest.begin(), tally.largest.end(),
                   [](const FileRecord& a, const FileRecord& b) { return a.bytes > b.bytes; });
  tally.folded += tally.largest.size() - kUsageKeptChildren;
  tally.largest.resize(kUsageKeptChildren);
  std::string text;
  for (FileRecord& file : tally.largest) {
    const auto name_at = static_cast<std::uint32_t>(text.size());
    text.append(tally.text, file.name_at, file.name_size);
    file.name_at = name_at;
    const auto path_at = static_cast<std::uint32_t>(text.size());
    text.append(tally.text, file.path_at, file.path_size);
    file.path_at = path_at;
  }
  tally.text = std::move(text);
}

/// Tallies `listing`'s files and appends the subfolders to descend to `found`, each with its own usage.
FolderTally tally(UsageShared& shared, vfs::UsageListing& listing, std::vector<FolderRecord>& found) {
  FolderTally tally;
  tally.own = listing.allocated;
  tally.largest.reserve(std::min(listing.rows.size(), kUsageCutAt));
  for (vfs::UsageRow& row : listing.rows) {
    if (row.meta.is_dir && !row.meta.is_symlink) {
      ++tally.dirs;
      const bool same_volume = !listing.volume || !row.volume || *listing.volume == *row.volume;
      if (!same_volume) continue;
      if (listing.row_prefix) row.meta.path = *listing.row_prefix + row.meta.name;
      if (shared.location->skip_in_walks(row.meta.path)) continue;
      if (auto admitted = shared.entered.enter(row.meta); !admitted) {
        tally.bound = std::move(admitted.error());
        break;
      }
      FolderRecord& folder = found.emplace_back();
      folder.name = std::move(row.meta.name);
      folder.path = std::move(row.meta.path);
      folder.bytes = row.allocated;
      continue;
    }
    ++tally.file_count;
    std::uint64_t counted = row.allocated;
    if (row.file_key && !shared.identities.insert(*row.file_key)) counted = 0;
    tally.files = saturating_add(tally.files, counted);
    FileRecord file{counted, static_cast<std::uint32_t>(tally.text.size()),
                    static_cast<std::uint32_t>(row.meta.name.size()), 0, 0};
    tally.text += row.meta.name;
    if (!listing.row_prefix) {
      file.path_at = static_cast<std::uint32_t>(tally.text.size());
      file.path_size = static_cast<std::uint32_t>(row.meta.path.size());
      tally.text += row.meta.path;
    }
    tally.largest.push_back(file);
    if (tally.largest.size() >= kUsageCutAt) keep_largest(tally);
  }
  tally.file_prefix = std::move(listing.row_prefix);
  return tally;
}

/// `counted` added to the folder it tallied.
void add_tally(FolderRecord& folder, FolderTally& counted, bool is_root) {
  if (is_root) folder.bytes = counted.own;
  folder.bytes = saturating_add(folder.bytes, counted.files);
  folder.items += counted.file_count;
  folder.folded += counted.folded;
  folder.files = std::move(counted.largest);
  folder.text = std::move(counted.text);
  folder.file_prefix = std::move(counted.file_prefix);
}

void start_workers(const std::shared_ptr<UsageShared>& shared, std::size_t count);

/// One worker: lists folders depth first, the last found first, from the folders it found itself, and takes
/// one from the shared queue when it holds none.
class UsageWorker {
 public:
  explicit UsageWorker(std::shared_ptr<UsageShared> shared) : shared_(std::move(shared)) {}

  void run() {
    for (;;) {
      if (held_.empty() && !hand_in()) return;
      if (shared_->stopped.load(std::memory_order_relaxed)) {
        held_.clear();
        hand_in();
        return;
      }
      Held next = std::move(held_.back());
      held_.pop_back();
      list(next);
      if (bound_) {
        // What was found is handed in with the reason, and no worker lists another folder.
        held_.clear();
        hand_in();
        return;
      }
      if (held_.empty()) continue;
      const bool room = held_.size() > 1 && shared_->active.load(std::memory_order_relaxed) < shared_->limit;
      if ((room || found_.size() + listed_.size() >= kHandInEvery) && !hand_in()) return;
    }
  }

 private:
  /// A folder this worker is to list.
  struct Held {
    bool found_here = false;  ///< `index` is in `found_`, else among the shared folders
    std::size_t index = 0;
    std::string path;  ///< a shared folder's path (one found here has its record's)
  };
  /// Marks a parent that is in `found_`, not yet among the shared folders.
  static constexpr std::size_t kFoundHere = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);

  void list(const Held& folder) {
    const std::string& path = folder.found_here ? found_[folder.index].path : folder.path;
    current_.assign(path);
    // Names alone: only the folders to descend and the files kept in the answer get paths.
    base::Result<vfs::UsageListing> listing = shared_->listings->list_usage_names(path);
    if (!listing) {
      if (errors_.size() < kWalkKeptErrors) errors_.push_back(listing.error().message);
      partial_ = true;
      return;
    }
    const std::size_t first = found_.size();
    FolderTally counted = tally(*shared_, *listing, found_);
    if (counted.bound) bound_ = std::move(counted.bound);
    const std::size_t parent = folder.found_here ? (kFoundHere | folder.index) : folder.index;
    for (std::size_t index = first; index < found_.size(); ++index) {
      found_[index].parent = parent;
      held_.push_back(Held{true, index, {}});
    }
    shared_->control->items.fetch_add(1);
    shared_->control->processed.fetch_add(counted.file_count);
    shared_->control->done.fetch_add(counted.files);
    dirs_ += counted.dirs;
    files_ += counted.file_count;
    bytes_ = saturating_add(bytes_, counted.files);
    if (folder.found_here) {
      add_tally(found_[folder.index], counted, false);
    } else {
      listed_.emplace_back(folder.index, std::move(counted));
    }
  }

  /// Hands in what was found and takes a folder from the queue when none is held; false when the worker
  /// ends (it holds no folder and the queue is empty, or the walk stopped).
  bool hand_in() {
    std::size_t extra = 0;
    bool more = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->stopped.load(std::memory_order_relaxed)) {
        // With room for more workers, every folder held but the one listed next goes to the queue.
        const bool share = held_.size() > 1 && shared_->active.load(std::memory_order_relaxed) < shared_->limit;
        file_found(share);
        while (shared_->active + extra < shared_->limit && shared_->queue.size() > extra + (held_.empty() ? 1 : 0)) {
          ++extra;
        }
        shared_->active += extra;
      } else {
        held_.clear();
      }
      found_.clear();
      listed_.clear();
      if (!held_.empty()) {
        more = true;
      } else if (!shared_->stopped.load(std::memory_order_relaxed) && !shared_->queue.empty()) {
        // The folder found last: its parent was listed a moment ago, and a location that keeps the folders
        // it listed last open reaches it from there.
        const std::size_t folder = shared_->queue.back();
        shared_->queue.pop_back();
        held_.push_back(Held{false, folder, shared_->nodes[folder].path});
        more = true;
      }
      if (!more && --shared_->active == 0) shared_->finished.notify_all();
    }
    if (extra > 0) start_workers(shared_, extra);
    return more;
  }

  /// Under the lock: the folders found join the shared ones, each after its parent, the tallies of shared
  /// folders are added to them, the counts and errors to the walk's; `share` moves every held folder but the
  /// last to the queue.
  void file_found(bool share) {
    UsageShared& shared = *shared_;
    const std::size_t base = shared.nodes.size();
    for (std::size_t at = 0; at < held_.size(); ++at) {
      Held& held = held_[at];
      if (!held.found_here) continue;
      held.found_here = false;
      if (!(share && at + 1 < held_.size())) held.path = found_[held.index].path;
      held.index += base;
    }
    for (FolderRecord& folder : found_) {
      if ((folder.parent & kFoundHere) != 0) folder.parent = base + (folder.parent & ~kFoundHere);
      shared.nodes.push_back(std::move(folder));
    }
    for (auto& [folder, counted] : listed_) add_tally(shared.nodes[folder], counted, folder == 0);
    if (share) {
      for (std::size_t at = 0; at + 1 < held_.size(); ++at) shared.queue.push_back(held_[at].index);
      held_.erase(held_.begin(), held_.end() - 1);
    }
    Inventory& inventory = shared.inventory;
    inventory.dirs += dirs_;
    inventory.files += files_;
    inventory.bytes = saturating_add(inventory.bytes, bytes_);
    for (std::string& error : errors_) {
      if (inventory.errors.size() < kWalkKeptErrors) inventory.errors.push_back(std::move(error));
    }
    if (partial_ && inventory.status == kWalkComplete) inventory.status = std::string(kWalkPartial);
    if (bound_) {
      inventory.errors.push_back(std::move(bound_->message));
      inventory.status = std::string(kWalkLimitReached);
      shared.stopped = true;
      shared.queue.clear();
      bound_.reset();
    }
    if (!current_.empty()) shared.current = current_;
    dirs_ = files_ = bytes_ = 0;
    errors_.clear();
    partial_ = false;
  }

  std::shared_ptr<UsageShared> shared_;
  std::vector<Held> held_;           ///< folders to list, the next last
  std::vector<FolderRecord> found_;  ///< folders found since the last hand-in, each after its parent
  std::vector<std::pair<std::size_t, FolderTally>> listed_;  ///< shared folders listed since then
  std::uint64_t dirs_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::vector<std::string> errors_;
  bool partial_ = false;
  std::optional<base::Error> bound_;
  std::string current_;
};

void start_workers(const std::shared_ptr<UsageShared>& shared, std::size_t count) {
  for (std::size_t started = 0; started < count; ++started) {
    if (shared->pool.post([shared] { UsageWorker(shared).run(); })) continue;
    // The pool takes no more jobs: the workers not started are counted out again.
    std::lock_guard lock(shared->mutex);
    shared->active -= count - started;
    if (shared->active == 0) shared->finished.notify_all();
    return;
  }
}

class UsageWalk {
 public:
  UsageWalk(runtime::WorkerPool& pool, const std::shared_ptr<vfs::Vfs>& location,
            const std::shared_ptr<vfs::OperationControl>& control, std::uint64_t concurrency)
      : shared_(std::make_shared<UsageShared>(pool, location, control,
                                              concurrency == 0 ? 1 : static_cast<std::size_t>(concurrency))) {}

  FolderUsage run(const std::string& path, std::optional<std::uint64_t> expected, const UsageProgressSink& progress) {
    UsageShared& shared = *shared_;
    FolderRecord root;
    root.name = shared.location->display_name(path);
    root.path = path;
    // One walk's listings: a folder traded for a link after it was listed is refused, never counted.
    shared.listings = vfs::walk::walk_listings(shared.location, path);
    {
      std::lock_guard lock(shared.mutex);
      shared.nodes.push_back(std::move(root));
      shared.queue.push_back(0);
      shared.active = 1;
    }
    shared.control->set_current(path);
    start_workers(shared_, 1);

    Clock::time_point next_tick = Clock::now() + kUsageProgressInterval;
    std::unique_lock lock(shared.mutex);
    for (;;) {
      const bool done = shared.finished.wait_for(lock, kUsageCancelPoll, [&] { return shared.active == 0; });
      if (shared.control->is_cancelled()) {
        shared.inventory.status = std::string(kWalkCancelled);
        break;
      }
      if (done) break;
      if (!shared.current.empty()) shared.control->set_current(shared.current);
      if (Clock::now() >= next_tick) {
        UsageProgress figures{shared.current.empty() ? path : shared.current, shared.control->items.load(),
                              shared.control->processed.load(), shared.control->done.load(), expected};
        lock.unlock();
        if (progress) progress(figures);
        next_tick = Clock::now() + kUsageProgressInterval;
        lock.lock();
      }
    }
    shared.stopped = true;
    shared.queue.clear();
    std::deque<FolderRecord> nodes = std::move(shared.nodes);
    Inventory inventory = std::move(shared.inventory);
    lock.unlock();
    return FolderUsage{std::move(inventory), assemble(nodes)};
  }

 private:
  /// The tree of `nodes` (every folder, each after its parent, with its largest files): each folder takes
  /// its subfolders' usage, keeps its 200 largest children and the tree is cut to about 20,000 nodes, all
  /// decided on small references in place of the nodes themselves, so that only the nodes kept are made
  /// into the answer. The order is `cap_usage_tree`'s over a tree whose folders were attached to their
  /// parents last found first, each after its parent's files.
  UsageNode assemble(std::deque<FolderRecord>& nodes) const {
    constexpr std::uint32_t kFolder = std::numeric_limits<std::uint32_t>::max();
    struct Ref {
      std::uint64_t bytes;
      std::uint32_t folder;  ///< the folder, or the folder whose file this is
      std::uint32_t file;    ///< the file's place among its folder's files, or `kFolder`
    };
    const std::size_t count = nodes.size();
    for (std::size_t index = count - 1; index >= 1; --index) {
      FolderRecord& parent = nodes[nodes[index].parent];
      parent.bytes = saturating_add(parent.bytes, nodes[index].bytes);
      parent.items += nodes[index].items + 1;
    }
    std::vector<std::vector<Ref>> kept(count);
    for (std::size_t index = 0; index < count; ++index) {
      const std::vector<FileRecord>& files = nodes[index].files;
      kept[index].reserve(files.size());
      for (std::size_t file = 0; file < files.size(); ++file) {
        kept[index].push_back(
            Ref{files[file].bytes, static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(file)});
      }
    }
    for (std::size_t index = count - 1; index >= 1; --index) {
      kept[nodes[index].parent].push_back(Ref{nodes[index].bytes, static_cast<std::uint32_t>(index), kFolder});
    }
    for (std::size_t index = 0; index < count; ++index) {
      std::vector<Ref>& children = kept[index];
      if (children.size() >= 2) {
        std::stable_sort(children.begin(), children.end(),
                         [](const Ref& a, const Ref& b) { return a.bytes > b.bytes; });
      }
      if (children.size() > kUsageKeptChildren) {
        nodes[index].folded += children.size() - kUsageKeptChildren;
        children.resize(kUsageKeptChildren);
      }
    }
    // The usage of every node still in the tree below the root.
    std::vector<std::uint64_t> bytes;
    std::vector<std::size_t> reached{0};
    while (!reached.empty()) {
      const std::size_t folder = reached.back();
      reached.pop_back();
      for (const Ref& child : kept[folder]) {
        bytes.push_back(child.bytes);
        if (child.file == kFolder) reached.push_back(child.folder);
      }
    }

    // The global cap, as `cap_usage_tree` makes it: the root's children always stay.
    if (bytes.size() > kUsageNodeCap) {
      std::nth_element(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kUsageNodeCap - 1), bytes.end(),
                       std::greater<>());
      const std::uint64_t threshold = bytes[kUsageNodeCap - 1];
      std::size_t ties_left = kUsageNodeCap - static_cast<std::size_t>(std::count_if(
                                                  bytes.begin(), bytes.end(),
                                                  [threshold](std::uint64_t value) { return value > threshold; }));
      std::function<void(std::size_t)> prune = [&](std::size_t folder) {
        std::vector<Ref>& children = kept[folder];
        std::size_t stays = 0;
        for (const Ref& child : children) {
          if (child.bytes > threshold || (child.bytes == threshold && ties_left > 0)) {
            if (child.bytes == threshold) --ties_left;
            children[stays++] = child;
          } else {
            ++nodes[folder].folded;
          }
        }
        children.resize(stays);
        for (const Ref& child : children) {
          if (child.file == kFolder) prune(child.folder);
        }
      };
      for (const Ref& child : kept[0]) {
        if (child.bytes == threshold && ties_left > 0) --ties_left;
        if (child.file == kFolder) prune(child.folder);
      }
    }

    std::function<UsageNode(std::size_t)> build = [&](std::size_t folder) {
      FolderRecord& stored = nodes[folder];
      UsageNode node{std::move(stored.name), std::move(stored.path), true, stored.bytes, stored.items, {},
                     stored.folded};
      node.children.reserve(kept[folder].size());
      for (const Ref& child : kept[folder]) {
        if (child.file == kFolder) {
          node.children.push_back(build(child.folder));
          continue;
        }
        const FileRecord& file = stored.files[child.file];
        UsageNode& made = node.children.emplace_back();
        made.name.assign(stored.text, file.name_at, file.name_size);
        if (stored.file_prefix) {
          made.path.reserve(stored.file_prefix->size() + made.name.size());
          made.path.append(*stored.file_prefix).append(made.name);
        } else {
          made.path.assign(stored.text, file.path_at, file.path_size);
        }
        made.bytes = file.bytes;
      }
      return node;
    };
    UsageNode root = build(0);
    // What was left out is freed on the pool, not while the answer waits.
    auto left = std::make_shared<std::deque<FolderRecord>>(std::move(nodes));
    if (!shared_->pool.post([left] { left->clear(); })) left->clear();
    return root;
  }

  std::shared_ptr<UsageShared> shared_;
};

void collect_bytes(const UsageNode& node, std::vector<std::uint64_t>& bytes) {
  for (const UsageNode& child : node.children) {
    bytes.push_back(child.bytes);
    collect_bytes(child, bytes);
  }
}

}  // namespace

void serialize_folder_usage(base::JsonWriter& out, const FolderUsage& usage) { base::write_json_value(out, usage); }

void serialize_usage_progress(base::JsonWriter& out, const UsageProgress& progress) {
  base::write_json_value(out, progress);
}

FolderUsage folder_usage(runtime::WorkerPool& pool, const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                         std::uint64_t concurrency, const std::shared_ptr<vfs::OperationControl>& control,
                         std::optional<std::uint64_t> expected, const UsageProgressSink& progress) {
  return UsageWalk(pool, location, control, concurrency).run(path, expected, progress);
}

void cap_usage_tree(UsageNode& root, std::size_t cap) {
  std::vector<std::uint64_t> bytes;
  collect_bytes(root, bytes);
  if (bytes.size() <= cap || cap == 0) return;
  std::nth_element(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cap - 1), bytes.end(),
                   std::greater<>());
  const std::uint64_t threshold = bytes[cap - 1];
  const auto larger = static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [threshold](std::uint64_t value) { return value > threshold; }));
  std::size_t ties_left = cap - larger;

  std::function<void(UsageNode&)> prune = [&](UsageNode& node) {
    std::vector<UsageNode> kept;
    for (UsageNode& child : node.children) {
      if (child.bytes > threshold || (child.bytes == threshold && ties_left > 0)) {
        if (child.bytes == threshold) --ties_left;
        kept.push_back(std::move(child));
      } else {
        ++node.folded;
      }
    }
    node.children = std::move(kept);
    for (UsageNode& child : node.children) prune(child);
  };
  for (UsageNode& child : root.children) {
    if (child.bytes == threshold && ties_left > 0) --ties_left;
    prune(child);
  }
}

}  // namespace analysis
