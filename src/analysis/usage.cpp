#include "analysis/usage.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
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

/// Sorts the node's children and keeps the 200 largest, counting the rest as folded.
void keep_largest_children(UsageNode& node) {
  if (node.children.size() >= 2) sort_largest_first(node.children);
  if (node.children.size() > kUsageKeptChildren) {
    node.folded += node.children.size() - kUsageKeptChildren;
    node.children.resize(kUsageKeptChildren);
  }
}

/// One finished listing, as the pool hands it back.
struct Finished {
  std::size_t node = 0;
  base::Result<vfs::UsageListing> listing;
};

/// The listings in flight and their results. Shared with the pool's jobs, so a listing abandoned by a
/// cancel can still finish into it after the walk has returned.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Finished> results;
};

class UsageWalk {
 public:
  UsageWalk(runtime::WorkerPool& pool, const std::shared_ptr<vfs::Vfs>& location,
            const std::shared_ptr<vfs::OperationControl>& control)
      : pool_(pool), location_(location), control_(control) {}

  FolderUsage run(const std::string& path, std::uint64_t concurrency, std::optional<std::uint64_t> expected,
                  const UsageProgressSink& progress) {
    UsageNode root;
    root.name = location_->display_name(path);
    root.path = path;
    root.is_dir = true;
    nodes_.push_back(std::move(root));
    parents_.push_back(0);
    pending_.emplace_back(path, 0);
    // One walk's listings: a folder traded for a link after it was listed is refused, never counted.
    listings_ = vfs::walk::walk_listings(location_, path);
    const std::size_t limit = concurrency == 0 ? 1 : concurrency;
    Clock::time_point next_tick = Clock::now() + kUsageProgressInterval;

    while (!pending_.empty() || in_flight_ > 0) {
      while (in_flight_ < limit && !pending_.empty()) start_next();
      std::deque<Finished> finished;
      {
        std::unique_lock lock(inbox_->mutex);
        inbox_->arrived.wait_for(lock, kUsageCancelPoll, [this] { return !inbox_->results.empty(); });
        finished.swap(inbox_->results);
      }
      if (control_->is_cancelled()) {
        inventory_.status = std::string(kWalkCancelled);
        break;
      }
      for (Finished& one : finished) {
        --in_flight_;
        take(one);
      }
      if (Clock::now() >= next_tick && (!pending_.empty() || in_flight_ > 0)) {
        if (progress) progress(figures(expected));
        next_tick = Clock::now() + kUsageProgressInterval;
      }
    }
    return FolderUsage{std::move(inventory_), assemble()};
  }

 private:
  void start_next() {
    auto [path, node] = std::move(pending_.front());
    pending_.pop_front();
    control_->set_current(path);
    current_ = path;
    ++in_flight_;
    pool_.post([inbox = inbox_, listings = listings_, path = std::move(path), node = node] {
      Finished finished{node, listings->list_with_usage(path)};
      std::lock_guard lock(inbox->mutex);
      inbox->results.push_back(std::move(finished));
      inbox->arrived.notify_one();
    });
  }

  UsageProgress figures(std::optional<std::uint64_t> expected) const {
    return UsageProgress{current_, control_->items.load(), control_->processed.load(), control_->done.load(),
                         expected};
  }

  void take(Finished& finished) {
    if (!finished.listing) {
      if (inventory_.errors.size() < kWalkKeptErrors) inventory_.errors.push_back(finished.listing.error().message);
      if (inventory_.status == kWalkComplete) inventory_.status = std::string(kWalkPartial);
      return;
    }
    control_->items.fetch_add(1);
    const std::size_t folder = finished.node;
    vfs::UsageListing& listing = *finished.listing;
    if (folder == 0) nodes_[0].bytes = listing.allocated;
    for (vfs::UsageRow& row : listing.rows) {
      if (row.meta.is_dir && !row.meta.is_symlink) {
        ++inventory_.dirs;
        const bool same_volume = !listing.volume || !row.volume || *listing.volume == *row.volume;
        if (!same_volume || location_->skip_in_walks(row.meta.path)) continue;
        UsageNode node;
        node.name = std::move(row.meta.name);
        node.path = row.meta.path;
        node.is_dir = true;
        node.bytes = row.allocated;
        nodes_.push_back(std::move(node));
        parents_.push_back(folder);
        pending_.emplace_back(std::move(row.meta.path), nodes_.size() - 1);
        continue;
      }
      ++inventory_.files;
      std::uint64_t counted = row.allocated;
      if (row.file_key && !identities_.insert(*row.file_key).second) counted = 0;
      inventory_.bytes = saturating_add(inventory_.bytes, counted);
      control_->processed.fetch_add(1);
      control_->done.fetch_add(counted);
      UsageNode& parent = nodes_[folder];
      parent.bytes = saturating_add(parent.bytes, counted);
      ++parent.items;
      parent.children.push_back(UsageNode{std::move(row.meta.name), std::move(row.meta.path), false, counted, 0, {}, 0});
      if (parent.children.size() >= kUsageCutAt) keep_largest_children(parent);
    }
  }

  /// Attaches every folder to its parent, last found first: a folder is always found after its parent,
  /// so each subtree is whole when it is attached.
  UsageNode assemble() {
    for (std::size_t index = nodes_.size() - 1; index >= 1; --index) {
      UsageNode node = std::move(nodes_[index]);
      keep_largest_children(node);
      UsageNode& parent = nodes_[parents_[index]];
      parent.bytes = saturating_add(parent.bytes, node.bytes);
      parent.items += node.items + 1;
      parent.children.push_back(std::move(node));
    }
    UsageNode root = std::move(nodes_[0]);
    keep_largest_children(root);
    cap_usage_tree(root);
    return root;
  }

  runtime::WorkerPool& pool_;
  std::shared_ptr<vfs::Vfs> location_;
  std::shared_ptr<vfs::OperationControl> control_;
  std::shared_ptr<vfs::WalkListings> listings_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::vector<UsageNode> nodes_;
  std::vector<std::size_t> parents_;
  std::deque<std::pair<std::string, std::size_t>> pending_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> identities_;
  std::size_t in_flight_ = 0;
  std::string current_;
  Inventory inventory_;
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
  return UsageWalk(pool, location, control).run(path, concurrency, expected, progress);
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
