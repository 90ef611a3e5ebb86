#include "analysis/usage.h"

#include <algorithm>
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

void sort_largest_first(std::vector<UsageNode>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const UsageNode& a, const UsageNode& b) { return a.bytes > b.bytes; });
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

/// What the walk's workers share. Folders wait in one queue; a worker takes one, lists it, tallies its
/// files on its own (each file summed into its folder there, the folder keeping only its largest files)
/// and then, in one short hold of the lock, files the tally, queues the subfolders it found and takes the
/// next folder. Workers are started as folders are found, up to the walk's limit, and end when the queue is
/// empty, so no thread waits for work. Shared with the workers, so a listing abandoned by a cancel can
/// still finish after the walk has returned; once `stopped`, what a worker brings is dropped.
struct UsageShared {
  UsageShared(runtime::WorkerPool& pool, std::shared_ptr<vfs::Vfs> location,
              std::shared_ptr<vfs::OperationControl> control, std::size_t limit)
      : pool(pool), location(std::move(location)), control(std::move(control)), limit(limit) {}

  runtime::WorkerPool& pool;
  const std::shared_ptr<vfs::Vfs> location;
  const std::shared_ptr<vfs::OperationControl> control;
  std::shared_ptr<vfs::WalkListings> listings;
  const std::size_t limit;
  IdentitySet identities;

  std::mutex mutex;
  std::condition_variable finished;  ///< told when the last worker ends
  /// Every folder found, in the order found, each after its parent: its own usage until it is listed, then
  /// with its files' usage added and its largest files as children.
  std::deque<UsageNode> nodes;
  std::vector<std::size_t> parents;
  /// Per folder listed, what its files' paths begin with when its listing gave their names alone.
  std::vector<std::optional<std::string>> file_prefixes;
  std::vector<std::size_t> queue;  ///< folders still to be listed, the last found first
  std::size_t active = 0;         ///< workers started and not ended
  bool stopped = false;
  std::string current;  ///< the folder whose listing began last
  Inventory inventory;
};

/// One folder's listing, tallied by the worker that listed it.
struct FolderTally {
  std::uint64_t own = 0;    ///< the listed folder's own usage
  std::uint64_t files = 0;  ///< its files' usage
  std::uint64_t file_count = 0;
  std::uint64_t dirs = 0;  ///< folder rows, descended or not
  std::uint64_t folded = 0;
  std::vector<UsageNode> largest;  ///< its largest files, at most `kUsageCutAt` until cut
  std::vector<UsageNode> folders;  ///< subfolders to descend, with their own usage
  /// Set when `largest` carry their names alone: their paths are this text followed by the name.
  std::optional<std::string> file_prefix;
};

FolderTally tally(UsageShared& shared, vfs::UsageListing& listing) {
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
      tally.folders.push_back(
          UsageNode{std::move(row.meta.name), std::move(row.meta.path), true, row.allocated, 0, {}, 0});
      continue;
    }
    ++tally.file_count;
    std::uint64_t counted = row.allocated;
    if (row.file_key && !shared.identities.insert(*row.file_key)) counted = 0;
    tally.files = saturating_add(tally.files, counted);
    tally.largest.push_back(UsageNode{std::move(row.meta.name), std::move(row.meta.path), false, counted, 0, {}, 0});
    if (tally.largest.size() >= kUsageCutAt) {
      sort_largest_first(tally.largest);
      tally.folded += tally.largest.size() - kUsageKeptChildren;
      tally.largest.resize(kUsageKeptChildren);
    }
  }
  tally.file_prefix = std::move(listing.row_prefix);
  return tally;
}

/// Under the lock: whether a folder is waiting, and then its number and path, noted as the current one.
bool take_folder(UsageShared& shared, std::size_t& folder, std::string& path) {
  if (shared.stopped || shared.queue.empty()) return false;
  // The folder found last: its parent was listed a moment ago, and a location that keeps the folders it
  // listed last open reaches it from there.
  folder = shared.queue.back();
  shared.queue.pop_back();
  path = shared.nodes[folder].path;
  shared.current = path;
  return true;
}

void start_workers(const std::shared_ptr<UsageShared>& shared, std::size_t count);

/// Lists folders from the queue until it is empty or the walk stopped.
void work(const std::shared_ptr<UsageShared>& shared) {
  std::size_t folder = 0;
  std::string path;
  {
    std::lock_guard lock(shared->mutex);
    if (!take_folder(*shared, folder, path)) {
      if (--shared->active == 0) shared->finished.notify_all();
      return;
    }
  }
  for (;;) {
    // Names alone: only the folders to descend and the files kept in the answer get paths.
    base::Result<vfs::UsageListing> listing = shared->listings->list_usage_names(path);
    std::optional<FolderTally> counted;
    if (listing) {
      counted = tally(*shared, *listing);
      shared->control->items.fetch_add(1);
      shared->control->processed.fetch_add(counted->file_count);
      shared->control->done.fetch_add(counted->files);
    }
    std::size_t extra = 0;
    bool more = false;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->stopped) {
        Inventory& inventory = shared->inventory;
        if (!counted) {
          if (inventory.errors.size() < kWalkKeptErrors) inventory.errors.push_back(listing.error().message);
          if (inventory.status == kWalkComplete) inventory.status = std::string(kWalkPartial);
        } else {
          UsageNode& node = shared->nodes[folder];
          if (folder == 0) node.bytes = counted->own;
          node.bytes = saturating_add(node.bytes, counted->files);
          node.items += counted->file_count;
          node.folded += counted->folded;
          node.children = std::move(counted->largest);
          shared->file_prefixes[folder] = std::move(counted->file_prefix);
          inventory.dirs += counted->dirs;
          inventory.files += counted->file_count;
          inventory.bytes = saturating_add(inventory.bytes, counted->files);
          for (UsageNode& found : counted->folders) {
            shared->nodes.push_back(std::move(found));
            shared->parents.push_back(folder);
            shared->file_prefixes.emplace_back();
            shared->queue.push_back(shared->nodes.size() - 1);
          }
          // One more worker for each folder waiting beyond the one this worker takes next.
          while (shared->active + extra < shared->limit && shared->queue.size() > extra + 1) ++extra;
          shared->active += extra;
        }
      }
      more = take_folder(*shared, folder, path);
      if (!more && --shared->active == 0) shared->finished.notify_all();
    }
    if (extra > 0) start_workers(shared, extra);
    if (!more) return;
  }
}

void start_workers(const std::shared_ptr<UsageShared>& shared, std::size_t count) {
  for (std::size_t started = 0; started < count; ++started) {
    if (shared->pool.post([shared] { work(shared); })) continue;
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
    UsageNode root;
    root.name = shared.location->display_name(path);
    root.path = path;
    root.is_dir = true;
    // One walk's listings: a folder traded for a link after it was listed is refused, never counted.
    shared.listings = vfs::walk::walk_listings(shared.location, path);
    {
      std::lock_guard lock(shared.mutex);
      shared.nodes.push_back(std::move(root));
      shared.parents.push_back(0);
      shared.file_prefixes.emplace_back();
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
      shared.control->set_current(shared.current);
      if (Clock::now() >= next_tick) {
        UsageProgress figures{shared.current, shared.control->items.load(), shared.control->processed.load(),
                              shared.control->done.load(), expected};
        lock.unlock();
        if (progress) progress(figures);
        next_tick = Clock::now() + kUsageProgressInterval;
        lock.lock();
      }
    }
    shared.stopped = true;
    shared.queue.clear();
    std::deque<UsageNode> nodes = std::move(shared.nodes);
    std::vector<std::size_t> parents = std::move(shared.parents);
    std::vector<std::optional<std::string>> file_prefixes = std::move(shared.file_prefixes);
    Inventory inventory = std::move(shared.inventory);
    lock.unlock();
    return FolderUsage{std::move(inventory), assemble(nodes, parents, file_prefixes)};
  }

 private:
  /// The tree of `nodes` (every folder, each after its parent, with its largest files as children): each
  /// folder takes its subfolders' usage, keeps its 200 largest children and the tree is cut to about 20,000
  /// nodes, all decided on small references in place of the nodes themselves, so that only the nodes kept
  /// are moved into the answer. The order is `cap_usage_tree`'s over a tree whose folders were attached to
  /// their parents last found first, each after its parent's files.
  UsageNode assemble(std::deque<UsageNode>& nodes, const std::vector<std::size_t>& parents,
                     const std::vector<std::optional<std::string>>& file_prefixes) const {
    constexpr std::uint32_t kFolder = std::numeric_limits<std::uint32_t>::max();
    struct Ref {
      std::uint64_t bytes;
      std::uint32_t folder;  ///< the folder, or the folder whose file this is
      std::uint32_t file;    ///< the file's place among its folder's children, or `kFolder`
    };
    const std::size_t count = nodes.size();
    for (std::size_t index = count - 1; index >= 1; --index) {
      UsageNode& parent = nodes[parents[index]];
      parent.bytes = saturating_add(parent.bytes, nodes[index].bytes);
      parent.items += nodes[index].items + 1;
    }
    std::vector<std::vector<Ref>> kept(count);
    for (std::size_t index = 0; index < count; ++index) {
      const std::vector<UsageNode>& files = nodes[index].children;
      kept[index].reserve(files.size());
      for (std::size_t file = 0; file < files.size(); ++file) {
        kept[index].push_back(
            Ref{files[file].bytes, static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(file)});
      }
    }
    for (std::size_t index = count - 1; index >= 1; --index) {
      kept[parents[index]].push_back(Ref{nodes[index].bytes, static_cast<std::uint32_t>(index), kFolder});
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
      UsageNode& stored = nodes[folder];
      UsageNode node{std::move(stored.name), std::move(stored.path), stored.is_dir, stored.bytes, stored.items, {},
                     stored.folded};
      node.children.reserve(kept[folder].size());
      const std::optional<std::string>& file_prefix = file_prefixes[folder];
      for (const Ref& child : kept[folder]) {
        if (child.file == kFolder) {
          node.children.push_back(build(child.folder));
          continue;
        }
        UsageNode& file = stored.children[child.file];
        if (file_prefix) file.path = *file_prefix + file.name;
        node.children.push_back(std::move(file));
      }
      return node;
    };
    UsageNode root = build(0);
    // What was left out is freed on the pool, not while the answer waits.
    auto left = std::make_shared<std::deque<UsageNode>>(std::move(nodes));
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
