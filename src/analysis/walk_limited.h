#pragma once
/// The bounded tree walk: the whole tree below one folder of any location gathered into one record, within
/// fixed bounds, for archive creation, folder analysis and index building.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records_json.h"
#include "vfs/vfs.h"
#include "vfs/walk.h"

namespace analysis {

inline constexpr std::size_t kWalkEntryLimit = 100'000;
inline constexpr std::size_t kWalkKeptErrors = 30;

inline constexpr std::string_view kWalkComplete = "complete";
inline constexpr std::string_view kWalkPartial = "partial";
inline constexpr std::string_view kWalkEntryLimitReached = "entry_limit";
inline constexpr std::string_view kWalkCancelled = "cancelled";
/// The walk met a folder it may not enter (`vfs::walk::EnteredFolders`): one it entered before, or one
/// whose path is past the walk's bound.
inline constexpr std::string_view kWalkLimitReached = "limit";

/// One entry found, exactly as its folder's listing gave it, with the names from below the root down to it
/// (an entry directly inside the root has one part, its name).
struct WalkedEntry {
  vfs::FileMeta file;
  std::vector<std::string> parts;

  friend bool operator==(const WalkedEntry&, const WalkedEntry&) = default;
};

constexpr auto json_shape(const WalkedEntry*) {
  using base::json_member;
  return base::json_record<WalkedEntry>("WalkedEntry", base::JsonForms::object,
                                        json_member<&WalkedEntry::file>("file"),
                                        json_member<&WalkedEntry::parts>("parts"));
}

struct WalkedTree {
  std::vector<WalkedEntry> entries;  ///< breadth first; within a folder in its listing's order
  std::string status{kWalkComplete};  ///< "complete", "partial", "entry_limit", "limit" or "cancelled"
  std::vector<std::string> errors;   ///< the first 30 messages of failed listings, in the order they failed
  std::uint64_t bytes = 0;           ///< sizes of the entries that are not folders, saturating
  std::uint64_t files = 0;           ///< entries that are not folders (files and links of any kind)
  std::uint64_t dirs = 0;            ///< folders that are not links
};

/// {"entries": [{"file", "parts"}...], "bytes", "files", "dirs", "status", "errors"}: the key order differs
/// from the member order.
constexpr auto json_shape(const WalkedTree*) {
  using base::json_member;
  return base::json_record<WalkedTree>("WalkedTree", base::JsonForms::object,
                                       json_member<&WalkedTree::entries>("entries"),
                                       json_member<&WalkedTree::bytes>("bytes"), json_member<&WalkedTree::files>("files"),
                                       json_member<&WalkedTree::dirs>("dirs"), json_member<&WalkedTree::status>("status"),
                                       json_member<&WalkedTree::errors>("errors"));
}

void serialize_walked_tree(base::JsonWriter& out, const WalkedTree& tree);

/// Lists `root` and every folder below it, one listing at a time on `pool`, and never fails. A location
/// that walks below a root (`Vfs::open_walk`, the local disk) lists through those walk listings: every
/// folder is opened below the root with no link followed, so a folder traded for a link after its parent
/// was listed fails its listing and nothing outside the tree is read; its entries come as `Vfs::list_dir`
/// gives them (in its order, links to folders with their child counts), and a folder's child count is the
/// number of entries its own listing found (none when it was not listed). Every other location lists with
/// `Vfs::list_dir`. A folder entry (is_dir and not is_symlink) is entered by the path it carries; a link to
/// a folder counts as a file and is never entered. The control's current item shows the folder being listed.
/// - A failed listing (the root's too) sets "partial", keeps its message while fewer than 30 are kept, and
///   leaves that subtree out.
/// - When an entry arrives while 100,000 are gathered, the walk stops with "entry_limit"; a tree of exactly
///   100,000 entries completes.
/// - Each folder is admitted to the walk (`vfs::walk::EnteredFolders`) as it is found: one that a location
///   lists inside itself, or one past the walk's path bound, stops the walk with "limit" and the reason as
///   the last of the errors (kept even when 30 are).
/// - The control's cancel is tested before each entry and at least every 40 ms while a listing runs; the
///   walk then stops with "cancelled" at once, keeping what it gathered. An abandoned listing runs on to
///   its end in the background and its result is dropped; it holds `location` until then.
/// With `listings`, the walk's own listings (`Vfs::open_walk`, null for a location that lists by path
/// alone) are given there, so that the caller can read the walk's files from the folders it opened
/// (`WalkListings::open_read_for_walk`); they hold open folders, so the caller drops them when it is done.
WalkedTree walk_limited(runtime::WorkerPool& pool, std::shared_ptr<vfs::Vfs> location, const std::string& root,
                        const std::shared_ptr<vfs::OperationControl>& control,
                        std::shared_ptr<vfs::WalkListings>* listings = nullptr);

}  // namespace analysis
