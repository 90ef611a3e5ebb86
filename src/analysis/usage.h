#pragma once
/// The folder usage tree: how much space a folder and everything below it takes, walked with many listings
/// at once and kept small enough to send in one reply however large the tree is (at most 200 children per
/// node and about 20,000 nodes below the root; every removed node stays counted in its parent and in a
/// "folded" count).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/walk_limited.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace analysis {

inline constexpr std::size_t kUsageKeptChildren = 200;
inline constexpr std::size_t kUsageCutAt = 400;
inline constexpr std::size_t kUsageNodeCap = 20'000;
inline constexpr std::chrono::milliseconds kUsageProgressInterval{150};
inline constexpr std::chrono::milliseconds kUsageCancelPoll{40};

/// The summary of an analysis walk: the walked tree's record, its entries left empty where a command
/// answers only the counts.
using Inventory = WalkedTree;
using InventoryEntry = WalkedEntry;

struct UsageNode {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t bytes = 0;  ///< the node's usage and everything counted below it, saturating
  std::uint64_t items = 0;  ///< entries counted below it
  std::vector<UsageNode> children;  ///< largest first, at most 200
  std::uint64_t folded = 0;         ///< direct children removed from `children`, still counted

  friend bool operator==(const UsageNode&, const UsageNode&) = default;
};

constexpr auto json_shape(const UsageNode*) {
  using base::json_member;
  return base::json_record<UsageNode>(
      "UsageNode", base::JsonForms::object, json_member<&UsageNode::name>("name"),
      json_member<&UsageNode::path>("path"), json_member<&UsageNode::is_dir>("is_dir"),
      json_member<&UsageNode::bytes>("bytes"), json_member<&UsageNode::items>("items"),
      json_member<&UsageNode::children>("children"), json_member<&UsageNode::folded>("folded"));
}

/// One progress message: the folder listed last, the listings done, the files and bytes counted so far,
/// and the drive's used bytes when known.
struct UsageProgress {
  std::string current;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> expected;

  friend bool operator==(const UsageProgress&, const UsageProgress&) = default;
};

constexpr auto json_shape(const UsageProgress*) {
  using base::json_member;
  return base::json_record<UsageProgress>(
      "UsageProgress", base::JsonForms::object, json_member<&UsageProgress::current>("current"),
      json_member<&UsageProgress::folders>("folders"), json_member<&UsageProgress::files>("files"),
      json_member<&UsageProgress::bytes>("bytes"), json_member<&UsageProgress::expected>("expected"));
}

struct FolderUsage {
  Inventory inventory;
  UsageNode root;

  friend bool operator==(const FolderUsage&, const FolderUsage&) = default;
};

constexpr auto json_shape(const FolderUsage*) {
  using base::json_member;
  return base::json_record<FolderUsage>("FolderUsage", base::JsonForms::object,
                                        json_member<&FolderUsage::inventory>("inventory"),
                                        json_member<&FolderUsage::root>("root"));
}

void serialize_folder_usage(base::JsonWriter& out, const FolderUsage& usage);
void serialize_usage_progress(base::JsonWriter& out, const UsageProgress& progress);

/// What one run sends its progress to; it must return at once.
using UsageProgressSink = std::function<void(const UsageProgress&)>;

/// Measures `path` and everything below it (blocking): up to `concurrency` (0 counts as 1) workers on `pool`, each
/// taking a folder from one queue and walking below it on its own, depth first, summing each folder's files there
/// (a folder keeps only its largest files) and handing in what it found in batches (its folders go to the queue
/// while the walk has room for more workers). They list with usage through the walk's listings
/// (`vfs::walk::walk_listings`; rows by their names, `WalkListings::list_usage_names`, the paths made only for the
/// folders descended and the files kept), so a folder traded for a link since it was listed fails its listing and
/// nothing outside is counted. A folder row is descended when it lies on the listing's volume (either volume
/// unknown counts as the same) and the location does not skip it in walks, so another mount is never entered; every
/// other row is a leaf whose usage counts once per file identity (hard links count once). A failed listing keeps
/// its message (at most 30) and makes the status "partial"; a folder row the walk may not enter
/// (`vfs::walk::EnteredFolders`: one entered before, or one past the path bound) stops every worker with
/// "limit", its reason the last error, and the tree handed in so far; a cancel, seen within 40 ms, stops the walk with
/// "cancelled" and the tree handed in so far. Every 150 ms while listings run, `progress` gets the control's
/// figures with `expected`; a walk shorter than that sends nothing. The tree is sorted largest first, cut to 200
/// children per node and to about 20,000 nodes below the root (the root's own children always stay).
FolderUsage folder_usage(runtime::WorkerPool& pool, const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                         std::uint64_t concurrency, const std::shared_ptr<vfs::OperationControl>& control,
                         std::optional<std::uint64_t> expected, const UsageProgressSink& progress);

/// The global cap: when more than `cap` nodes lie below `root`, keeps the `cap` largest (ties taken in
/// tree order) and every direct child of the root, adding each removed node to its parent's `folded`.
void cap_usage_tree(UsageNode& root, std::size_t cap = kUsageNodeCap);

}  // namespace analysis
