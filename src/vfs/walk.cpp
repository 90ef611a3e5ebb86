/*
 * Walks a tree one folder at a time on a worker pool, either gathering its entries or adding up
 * its size. Both walks give `walk_tree` a step, which runs on the pool and shares ownership of
 * what it reads from, and a visitor, which runs on the calling thread and so fills local results
 * without a lock. The visitor admits each subfolder before queuing it. Collecting stops at the
 * first failed listing, while measuring marks the result partial and goes on.
 */
#include "vfs/walk.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "vfs/vfs.h"

namespace vfs::walk {
namespace {

// Sticks at the largest 64-bit value instead of wrapping: for that maximum less 10, plus 20, the
// answer is the maximum, not 9.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

/// One entry of a measured folder, from its fresh stat.
struct MeasuredItem {
  bool ok = false;
  bool is_folder = false;
  std::uint64_t size = 0;
  FileMeta meta;  ///< the fresh stat, with the listed path
};

using MeasuredFolder = base::Result<std::vector<MeasuredItem>>;

/// A walk's listings by path, for a location that holds no folder open between listings.
class ListingsByPath final : public WalkListings {
 public:
  explicit ListingsByPath(std::shared_ptr<Vfs> location) : location_(std::move(location)) {}

  base::Result<std::vector<FileMeta>> list_for_walk(const std::string& folder) override {
    return location_->list_dir_for_walk(folder);
  }
  base::Result<UsageListing> list_with_usage(const std::string& folder) override {
    return location_->list_dir_with_usage(folder);
  }

 private:
  std::shared_ptr<Vfs> location_;
};

}  // namespace

base::Status check_walk_path(const std::string& folder) {
  if (folder.size() <= kWalkPathBound) return {};
  // The message names the path's beginning, cut at a "/": the whole of it would be thousands of bytes.
  constexpr std::size_t kShown = 160;
  // Searching back from index 160 keeps at most 160 bytes: a last slash at 150 shows the first
  // 150. A slash at 0 would leave nothing to show, so that case takes 160 bytes, as does a path
  // with no slash that early.
  const std::size_t cut = folder.rfind('/', kShown);
  const std::string shown = folder.substr(0, cut == std::string::npos || cut == 0 ? kShown : cut) + "/\u2026";
  return base::fail(base::ErrorKind::limit, "Stopped at " + shown + ": its path is longer than " +
                                                std::to_string(kWalkPathBound) +
                                                " bytes, so the location may list a folder inside itself");
}

base::Status EnteredFolders::enter(const FileMeta& folder) {
  if (auto bounded = check_walk_path(folder.path); !bounded) return bounded;
  // A folder without an identity is admitted on its path alone, so a loop through such folders
  // ends only when the growing path passes the bound. The lookup runs before the lock is taken, so
  // a slow one holds up no other thread.
  std::optional<std::string> identity = location_.folder_identity(folder);
  if (!identity) return {};
  std::lock_guard lock(mutex_);
  if (identities_.insert(std::move(*identity)).second) return {};
  return base::fail(base::ErrorKind::limit, "Stopped at " + folder.path +
                                                ": it is a folder this walk has entered before, so the location "
                                                "lists a folder inside itself");
}

std::shared_ptr<WalkListings> walk_listings(std::shared_ptr<Vfs> location, const std::string& root) {
  if (std::shared_ptr<WalkListings> own = location->open_walk(root)) return own;
  return std::make_shared<ListingsByPath>(std::move(location));
}

base::Result<std::vector<FileMeta>> collect_tree(runtime::WorkerPool& pool, std::shared_ptr<Vfs> location,
                                                 const std::string& root, std::stop_token cancel) {
  std::vector<FileMeta> entries;
  // The step holds the listings by shared pointer, so a listing still running after a cancel keeps
  // them alive.
  auto step = [listings = walk_listings(location, root)](const std::string& folder) {
    return listings->list_for_walk(folder);
  };
  EnteredFolders entered(*location);
  auto visit = [&entries, &entered](base::Result<std::vector<FileMeta>> listed, FolderQueue& queue) -> base::Status {
    if (!listed) return base::fail(listed.error());
    for (FileMeta& entry : *listed) {
      if (entry.is_dir && !entry.is_symlink) {
        if (auto admitted = entered.enter(entry); !admitted) return admitted;
        // Copies the path, because the entry itself is moved into `entries` next.
        queue.push_back(entry.path);
      }
      entries.push_back(std::move(entry));
    }
    return {};
  };
  base::Status walked = walk_tree(pool, root, std::move(step), std::move(visit), /*limit=*/1, std::move(cancel));
  if (!walked) return base::fail(walked.error());
  // Turns the walk's order into byte order of whole paths, where a folder's contents need not
  // follow it directly: "a", "a-b", "a/x", since "-" sorts below "/".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FileMeta& a, const FileMeta& b) { return a.path < b.path; });
  return entries;
}

FolderSize measure_tree(runtime::WorkerPool& pool, std::shared_ptr<Vfs> location, const std::string& root,
                        std::stop_token cancel) {
  FolderSize size;
  // The root's stat waits like a listing, so a cancel is seen while it hangs.
  runtime::Channel<base::Result<FileMeta>> stat_channel(1);
  bool started = detail::post_step<base::Result<FileMeta>>(pool, std::move(stat_channel.sender),
                                                           [location, root] { return location->stat(root); });
  if (!started) {
    size.partial = true;
    return size;
  }
  std::optional<base::Result<FileMeta>> root_meta = detail::receive_unless_cancelled(stat_channel.receiver, cancel);
  // The outer optional is empty on a cancel, the inner result holds a failed stat.
  if (!root_meta || !*root_meta) {
    size.partial = true;
    return size;
  }
  const FileMeta& meta = **root_meta;
  if (!meta.is_dir || meta.is_symlink) {
    size.bytes = meta.size;
    size.files = 1;
    return size;
  }

  // One job lists the folder and stats its entries, keeping these slow calls off the calling
  // thread.
  auto step = [location](const std::string& folder) -> MeasuredFolder {
    auto listed = location->list_dir(folder);
    if (!listed) return base::fail(listed.error());
    std::vector<MeasuredItem> items;
    items.reserve(listed->size());
    for (const FileMeta& entry : *listed) {
      MeasuredItem item;
      auto fresh = location->stat(entry.path);
      if (fresh) {
        item.ok = true;
        item.is_folder = fresh->is_dir && !fresh->is_symlink;
        item.size = fresh->size;
        item.meta = std::move(*fresh);
      }
      // Set after the move, which overwrites `meta`: the walk goes on under the listed path.
      item.meta.path = entry.path;
      items.push_back(std::move(item));
    }
    return items;
  };
  EnteredFolders entered(*location);
  auto visit = [&size, &entered](MeasuredFolder measured, FolderQueue& queue) -> base::Status {
    // The folder stays counted in `dirs`, since that happened when its parent was visited.
    if (!measured) {
      size.partial = true;
      return {};
    }
    for (MeasuredItem& item : *measured) {
      if (!item.ok) {
        size.partial = true;
      } else if (item.is_folder) {
        // Comes before the count, so a refused folder is not in `dirs`.
        if (auto admitted = entered.enter(item.meta); !admitted) return admitted;
        size.dirs = saturating_add(size.dirs, 1);
        queue.push_back(std::move(item.meta.path));
      } else {
        size.files = saturating_add(size.files, 1);
        size.bytes = saturating_add(size.bytes, item.size);
      }
    }
    return {};
  };
  base::Status walked = walk_tree(pool, root, std::move(step), std::move(visit), /*limit=*/1, std::move(cancel));
  if (!walked) size.partial = true;
  return size;
}

}  // namespace vfs::walk
