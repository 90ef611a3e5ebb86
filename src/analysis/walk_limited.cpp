#include "analysis/walk_limited.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "runtime/channel.h"
#include "vfs/listing_order.h"

namespace analysis {
namespace {

constexpr std::chrono::milliseconds kCancelPoll{40};

using Listing = base::Result<std::vector<vfs::FileMeta>>;

struct PendingFolder {
  std::string path;
  std::vector<std::string> parts;
  /// Where the folder's own entry is in the tree's entries; none for the root.
  std::optional<std::size_t> entry;
};

/// The entries of a folder of a walk that never leaves its tree, as `Vfs::list_dir` gives them: in the
/// listing order and with the child count of each link to a folder. A folder's own count is set by the
/// walk from the folder's listing, which opens it anyway. The link's count comes from `stat`, taken only
/// while the item at the link's path is still the link listed (same identity), so nothing reached through
/// a folder traded since ever counts.
Listing list_beneath(vfs::WalkListings& listings, vfs::Vfs& location, const std::string& path) {
  Listing listed = listings.list_for_walk(path);
  if (!listed) return listed;
  vfs::sort_listing(*listed);
  for (vfs::FileMeta& entry : *listed) {
    if (!entry.is_dir || !entry.is_symlink) continue;
    auto now = location.stat(entry.path);
    if (now && now->version_tag == entry.version_tag && now->is_symlink) entry.child_count = now->child_count;
  }
  return listed;
}

/// Starts the listing of `path` on `pool`: through `listings` when the location walks below the root
/// (`Vfs::open_walk`), else with `Vfs::list_dir`. The channel is owned by both ends, so a listing the walk
/// gave up on finishes into nothing.
runtime::Receiver<Listing> start_listing(runtime::WorkerPool& pool, std::shared_ptr<vfs::Vfs> location,
                                         std::shared_ptr<vfs::WalkListings> listings, std::string path) {
  runtime::Channel<Listing> channel(1);
  // When the pool is shut down the job, and the sender with it, is dropped: the receiver sees the end.
  (void)pool.post([sender = std::move(channel.sender), location = std::move(location),
                   listings = std::move(listings), path = std::move(path)]() mutable {
    try {
      sender.send(listings ? list_beneath(*listings, *location, path) : location->list_dir(path));
    } catch (const std::exception& error) {
      sender.send(base::fail(std::string("cannot read ") + path + ": " + error.what()));
    }
  });
  return std::move(channel.receiver);
}

/// The listing's result, or none when the walk was cancelled first (tested before every wait).
std::optional<Listing> wait_for_listing(runtime::Receiver<Listing>& receiver, const vfs::OperationControl& control,
                                        const std::string& path) {
  for (;;) {
    if (control.is_cancelled()) return std::nullopt;
    runtime::Received<Listing> received = receiver.receive_for(kCancelPoll);
    if (received.status == runtime::ReceiveStatus::item) return std::move(received.item);
    if (received.status == runtime::ReceiveStatus::closed) {
      return Listing(base::fail("cannot read " + path + ": the listing did not start"));
    }
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void serialize_walked_tree(base::JsonWriter& out, const WalkedTree& tree) { base::write_json_value(out, tree); }

WalkedTree walk_limited(runtime::WorkerPool& pool, std::shared_ptr<vfs::Vfs> location, const std::string& root,
                        const std::shared_ptr<vfs::OperationControl>& control,
                        std::shared_ptr<vfs::WalkListings>* kept_listings) {
  WalkedTree tree;
  // Null for a location that lists by path alone; the root itself is opened by the first listing.
  const std::shared_ptr<vfs::WalkListings> listings = location->open_walk(root);
  if (kept_listings != nullptr) *kept_listings = listings;
  std::deque<PendingFolder> pending;
  pending.push_back({root, {}, std::nullopt});
  vfs::walk::EnteredFolders entered(*location);
  auto stop = [&tree](std::string_view reason) {
    tree.status = std::string(reason);
    return std::move(tree);
  };

  while (!pending.empty()) {
    PendingFolder folder = std::move(pending.front());
    pending.pop_front();
    control->set_current_item(folder.path);
    runtime::Receiver<Listing> receiver = start_listing(pool, location, listings, folder.path);
    std::optional<Listing> listing = wait_for_listing(receiver, *control, folder.path);
    if (!listing || control->is_cancelled()) return stop(kWalkCancelled);
    if (!*listing) {
      if (tree.errors.size() < kWalkKeptErrors) tree.errors.push_back(std::move(listing->error().message));
      tree.status = std::string(kWalkPartial);
      continue;
    }
    if (listings && folder.entry) {
      constexpr std::size_t kMostCounted = std::numeric_limits<std::uint32_t>::max();
      tree.entries[*folder.entry].file.child_count = static_cast<std::uint32_t>(std::min((*listing)->size(), kMostCounted));
    }
    for (vfs::FileMeta& entry : **listing) {
      if (control->is_cancelled()) return stop(kWalkCancelled);
      if (tree.entries.size() >= kWalkEntryLimit) return stop(kWalkEntryLimitReached);
      std::vector<std::string> parts = folder.parts;
      parts.push_back(entry.name);
      if (entry.is_dir && !entry.is_symlink) {
        if (auto admitted = entered.enter(entry); !admitted) {
          tree.errors.push_back(std::move(admitted.error().message));
          return stop(kWalkLimitReached);
        }
        ++tree.dirs;
        pending.push_back({entry.path, parts, tree.entries.size()});
      } else {
        ++tree.files;
        tree.bytes = saturating_add(tree.bytes, entry.size);
      }
      tree.entries.push_back({std::move(entry), std::move(parts)});
    }
  }
  if (control->is_cancelled()) return stop(kWalkCancelled);
  return tree;
}

}  // namespace analysis
