/*
 * Shows the trashed items as one flat folder: "/" is the root and each item is an entry whose path
 * is made from its id. The calls that need items read the trash anew through `read_items`, and
 * those given paths pick theirs through `select_items`, so no list is kept between calls. Paths
 * identify items; the names of a listing are only made distinct for display. Deleting and
 * restoring hand the chosen items on together with `places_.config`.
 */
#include "localfs/recycle_bin.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/unicode.h"
#include "entry_names/distinct_names.h"
#include "localfs/entries.h"
#include "localfs/local_fs_internal.h"
#include "localfs/trash_internal.h"
#include "os/files.h"

namespace localfs {
namespace {

// Shared by `stat` and `delete_entry`, so a vanished item gets the same answer from both.
base::Error no_longer_there() { return base::Error{base::ErrorKind::not_found, std::string(kNoLongerInRecycleBin)}; }

// Seconds to milliseconds, held at the limits instead of overflowing: 5 gives 5000, while
// 9223372036854776, one more than the largest value that still fits when multiplied, gives the
// maximum.
std::int64_t millis_of(std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (seconds > kMax / 1000) return kMax;
  if (seconds < kMin / 1000) return kMin;
  return seconds * 1000;
}

/// When an item was deleted, in local time to the second: "2024-05-01 14:03:09"; empty when it cannot be
/// written.
std::string deletion_text(std::int64_t seconds) {
  std::string text = base::format_local_date_time(static_cast<std::time_t>(seconds));
  // An empty text has no 'T' and stays empty, which `list_items` tests for.
  if (const std::size_t at = text.find('T'); at != std::string::npos) text[at] = ' ';
  return text;
}

// The modification time is left unset here; `stat` fills it from the items.
vfs::FileMeta root_entry() {
  vfs::FileMeta root;
  root.name = std::string(vfs::kRecycleBinName);
  root.path = "/";
  root.is_dir = true;
  return root;
}

}  // namespace

using detail::prefixed;

LocalRecycleBinFs::LocalRecycleBinFs(TrashPlaces places) : places_(std::move(places)) {}

base::Result<std::vector<os::TrashedItem>> LocalRecycleBinFs::read_items() const {
  auto items = detail::read_trash(places_);
  if (!items) return base::fail(prefixed(items.error(), "cannot read the Recycle Bin: "));
  return items;
}

// Chooses by the path made from each id. The result follows the order of the trash, not of
// `paths`, and a path given twice yields its item once. A path that matches nothing is no error,
// so callers that need an item test for an empty result.
base::Result<std::vector<os::TrashedItem>> LocalRecycleBinFs::select_items(
    const std::vector<std::string>& paths) const {
  std::unordered_set<std::string> wanted(paths.begin(), paths.end());
  auto items = read_items();
  if (!items) return base::fail(items.error());
  std::vector<os::TrashedItem> chosen;
  for (os::TrashedItem& item : *items) {
    if (wanted.contains(vfs::recycle_item_path(item.id))) chosen.push_back(std::move(item));
  }
  return chosen;
}

// The time shown is that of the deletion, not the file's own. Name, path and time are set before
// the disk is touched, so an item that cannot be looked at still gets a row, without size or
// folder mark.
vfs::FileMeta LocalRecycleBinFs::item_entry(const os::TrashedItem& item, const std::string& name) {
  vfs::FileMeta entry;
  entry.name = name;
  entry.path = vfs::recycle_item_path(item.id);
  entry.modified = millis_of(item.deleted);
  auto status = os::stat_at(os::kCurrentFolder, item.id, os::LinkMode::no_follow);
  if (!status) return entry;
  if (status->is_dir()) {
    // A folder that cannot be counted is described like any entry that cannot be read.
    std::optional<std::uint32_t> count = count_entries(os::kCurrentFolder, item.id);
    if (!count) return entry;
    entry.is_dir = true;
    entry.child_count = count;
    return entry;
  }
  entry.size = status->size;
  return entry;
}

// Names are made distinct in steps. Two items "a.txt" from /x and /y become "a.txt (from /x)" and
// "a.txt (from /y)"; two from /x also get their deletion time; what is still equal is left to
// `distinct_names`, which is given the ids.
base::Result<std::vector<vfs::FileMeta>> LocalRecycleBinFs::list_items() const {
  auto items = read_items();
  if (!items) return base::fail(items.error());
  std::unordered_map<std::string, std::size_t> uses;
  std::vector<std::string> names;
  names.reserve(items->size());
  for (const os::TrashedItem& item : *items) {
    // Uses are counted on the display form, because raw names that differ only in invalid bytes
    // can look the same.
    names.push_back(base::to_display_utf8(item.name));
    ++uses[names.back()];
  }
  std::vector<std::string> candidates;
  candidates.reserve(items->size());
  std::unordered_map<std::string, std::size_t> candidate_uses;
  for (std::size_t i = 0; i < items->size(); ++i) {
    candidates.push_back(names[i]);
    if (uses[names[i]] > 1) candidates.back() += " (from " + base::to_display_utf8((*items)[i].origin_folder) + ")";
    // These counts must be complete before the next loop reads them, hence the separate pass.
    ++candidate_uses[candidates.back()];
  }
  std::vector<entry_names::NamePair> pairs;
  pairs.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const os::TrashedItem& item = (*items)[i];
    // Items of one name deleted from one folder differ in when they were deleted, which a person can tell
    // apart; only items deleted in the same second keep the digest of their id as well.
    std::string candidate = std::move(candidates[i]);
    // The first test spares an item whose own name merely looks like a made one. With "a" from /x,
    // "a" from /y and an item really named "a (from /x)", the last keeps its name and the first
    // gets the deletion time.
    if (uses[names[i]] > 1 && candidate_uses[candidate] > 1) {
      if (std::string deleted = deletion_text(item.deleted); !deleted.empty()) {
        candidate = names[i] + " (from " + base::to_display_utf8(item.origin_folder) + ", deleted " + deleted + ")";
      }
    }
    pairs.push_back(entry_names::NamePair{std::move(candidate), base::to_display_utf8(item.id)});
  }
  std::vector<std::string> distinct = entry_names::distinct_names(pairs);
  std::vector<vfs::FileMeta> entries;
  entries.reserve(items->size());
  // Names are matched to items by index, so `pairs` must keep one element per item in the order of
  // `items`.
  for (std::size_t i = 0; i < items->size(); ++i) entries.push_back(item_entry((*items)[i], distinct[i]));
  return entries;
}

// Only the root can be listed; a trashed folder is not opened in place.
base::Result<std::vector<vfs::FileMeta>> LocalRecycleBinFs::list_dir(const std::string& path) {
  if (path != "/") return base::fail(base::ErrorKind::unsupported, std::string(vfs::kRestoreToChange));
  return list_items();
}

base::Result<std::string> LocalRecycleBinFs::home() { return std::string("/"); }

base::Result<std::optional<std::string>> LocalRecycleBinFs::parent(const std::string& path) {
  if (path == "/") return std::optional<std::string>();
  return std::optional<std::string>("/");
}

base::Result<std::string> LocalRecycleBinFs::resolve(const std::string& path) {
  return path.empty() ? std::string("/") : path;
}

base::Result<std::string> LocalRecycleBinFs::free_name(const std::string&, const std::string& name) { return name; }

// A trash that cannot be read also answers false for an item, while the root exists without any
// reading.
bool LocalRecycleBinFs::exists(const std::string& path) { return path == "/" || stat(path).has_value(); }

base::Result<vfs::FileMeta> LocalRecycleBinFs::stat(const std::string& path) {
  if (path == "/") {
    // The trash changed last when its newest item went in, as a folder's time is that of its last change.
    vfs::FileMeta root = root_entry();
    // A failed read is not reported for the root: it is answered without a time, as for an empty
    // trash.
    if (auto items = read_items()) {
      for (const os::TrashedItem& item : *items) {
        // The minimum stands in for "no time yet", so the first item sets the value: deletions at
        // 5 s and 9 s give 9000.
        root.modified = std::max(root.modified.value_or(std::numeric_limits<std::int64_t>::min()), millis_of(item.deleted));
      }
    }
    return root;
  }
  auto items = select_items({path});
  if (!items) return base::fail(items.error());
  if (items->empty()) return base::fail(no_longer_there());
  // This is the plain name, without the origin or time `list_items` may add, so the two can differ
  // for one item.
  return item_entry(items->front(), base::to_display_utf8(items->front().name));
}

base::Result<vfs::ItemDetails> LocalRecycleBinFs::details(const std::string&) { return vfs::ItemDetails{}; }

// None stands for the root, an unknown item and a failed read alike.
std::optional<std::string> LocalRecycleBinFs::origin_folder(const std::string& path) {
  if (path == "/") return std::nullopt;
  auto items = select_items({path});
  if (!items || items->empty()) return std::nullopt;
  return std::move(items->front().origin_folder);
}

// Adds up one `measure_tree` per item, which brings its own threads, so the pool goes unused. One
// partial item makes the whole sum partial.
vfs::FolderSize LocalRecycleBinFs::walk(const std::string& root, runtime::WorkerPool&, std::stop_token cancel) {
  auto items = root == "/" ? read_items() : select_items({root});
  if (!items) return vfs::FolderSize{0, 0, 0, true};
  vfs::FolderSize totals;
  for (const os::TrashedItem& item : *items) {
    // Each item is measured where the trash keeps it, as a local tree: the item itself is never followed,
    // so a link counts as a file of its own size.
    vfs::FolderSize size = detail::measure_tree(item.id, cancel, detail::worker_threads());
    // The sum stops at the maximum instead of wrapping round to a small number.
    totals.bytes = size.bytes > std::numeric_limits<std::uint64_t>::max() - totals.bytes
                       ? std::numeric_limits<std::uint64_t>::max()
                       : totals.bytes + size.bytes;
    totals.files += size.files;
    totals.dirs += size.dirs;
    totals.partial = totals.partial || size.partial;
    // The items of the trash itself count too; an item measured alone is the root of its own count.
    if (root == "/") {
      auto status = os::stat_at(os::kCurrentFolder, item.id, os::LinkMode::no_follow);
      // `measure_tree` leaves out the folder it starts from. A trashed folder with one subfolder
      // gives 1 folder measured alone, but 2 when "/" is walked.
      if (status && status->is_dir()) ++totals.dirs;
    }
  }
  return totals;
}

base::Status LocalRecycleBinFs::delete_entry(const std::string& path, vfs::FolderDelete) {
  auto items = select_items({path});
  if (!items) return base::fail(items.error());
  // Tested before deleting, so an item gone meanwhile is reported as missing.
  if (items->empty()) return base::fail(no_longer_there());
  if (auto deleted = os::delete_items(places_.config, *items); !deleted) {
    return base::fail(prefixed(deleted.error(), "cannot delete: "));
  }
  return {};
}

base::Result<std::uint64_t> LocalRecycleBinFs::file_metadata(const std::string& path) {
  auto entry = stat(path);
  if (!entry) return base::fail(entry.error());
  return entry->size;
}

// `item_entry` marks no entry as a link, even where the trashed item is one, so there is no target
// to answer.
base::Result<std::string> LocalRecycleBinFs::read_link(const std::string&) {
  return base::fail(base::ErrorKind::invalid_input, "not a link");
}

// The plain restore refuses a name already taken; other choices go through
// `restore_from_trash_with`.
base::Status LocalRecycleBinFs::restore_from_trash(const std::vector<std::string>& paths) {
  return restore_from_trash_with(paths, vfs::TakenName::refuse);
}

base::Status LocalRecycleBinFs::restore_from_trash_with(const std::vector<std::string>& paths, vfs::TakenName taken) {
  auto items = select_items(paths);
  if (!items) return base::fail(items.error());
  if (auto restored = detail::restore_items(places_.config, *items, taken); !restored) {
    return base::fail(prefixed(restored.error(), "cannot restore: "));
  }
  return {};
}

base::Status LocalRecycleBinFs::empty_trash() {
  auto items = read_items();
  if (!items) return base::fail(items.error());
  // Only the items just read are handed over; one trashed after that read is not in the list.
  if (auto deleted = os::delete_items(places_.config, *items); !deleted) {
    return base::fail(prefixed(deleted.error(), "cannot empty the Recycle Bin: "));
  }
  return {};
}

// This and the two calls below answer empty instead of failing.
std::vector<vfs::Place> LocalRecycleBinFs::places() { return {}; }

std::vector<vfs::Volume> LocalRecycleBinFs::volumes() { return {}; }

std::optional<vfs::SpaceUsage> LocalRecycleBinFs::space_usage(const std::string&) { return std::nullopt; }

}  // namespace localfs
