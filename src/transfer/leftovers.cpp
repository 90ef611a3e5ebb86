#include "transfer/leftovers.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "operations_support/staging.h"
#include "os/temporary_names.h"

namespace transfer {
namespace {

/// The folders this process has already cleaned, bounded: forgetting them only costs a listing again.
constexpr std::size_t kRememberedFolders = 4096;

/// How deep and how large a hidden folder on a server may be for its age to be read; a larger one is left.
constexpr int kAgedTreeDepth = 64;
constexpr std::size_t kAgedTreeEntries = 100'000;

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool aged(const std::optional<std::int64_t>& modified) {
  return modified && now_millis() - *modified >= std::chrono::milliseconds(kServerLeftoverAge).count();
}

/// Whether nothing in the server folder `path` changed for `kServerLeftoverAge`: a copy building a tree
/// refreshes the folder's own time while it runs, and the file it writes changes with every write; a tree
/// too deep or too large to read, or an entry without a time, counts as changed.
bool tree_aged(vfs::Vfs& location, const std::string& path, int depth, std::size_t& budget) {
  if (depth > kAgedTreeDepth) return false;
  auto entries = location.list_dir(path);
  if (!entries) return false;
  for (const vfs::FileMeta& entry : *entries) {
    if (budget == 0) return false;
    --budget;
    if (!aged(entry.modified)) return false;
    if (entry.is_dir && !entry.is_symlink && !tree_aged(location, entry.path, depth + 1, budget)) return false;
  }
  return true;
}

bool left_behind(vfs::Vfs& location, const vfs::FileMeta& entry, Writers writers) {
  if (entry.is_symlink) return false;
  const std::optional<std::string_view> prefix = operations_support::staging_prefix_of(entry.name);
  if (!prefix) return false;
  auto owner = os::temporary_name_owner(entry.name, *prefix);
  if (!owner || os::process_is_running(*owner)) return false;
  if (writers == Writers::this_machine) return true;
  if (!aged(entry.modified)) return false;
  std::size_t budget = kAgedTreeEntries;
  return !entry.is_dir || tree_aged(location, entry.path, 1, budget);
}

}  // namespace

base::Result<std::size_t> remove_leftovers(vfs::Vfs& location, const std::string& folder, Writers writers) {
  // Names, kinds and times are all a leftover is told by: the walks' listing, which does not open every
  // subfolder to count what it holds (at start the system's temporary folder is read this way, and it can
  // hold many large folders).
  auto entries = location.list_dir_for_walk(folder);
  if (!entries) return base::fail(entries.error());
  std::size_t removed = 0;
  for (const vfs::FileMeta& entry : *entries) {
    if (!left_behind(location, entry, writers)) continue;
    const auto folders = entry.is_dir ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
    if (location.delete_entry(entry.path, folders)) ++removed;
  }
  return removed;
}

void remove_leftovers_once(vfs::Vfs& location, const std::string& key, const std::string& folder, Writers writers) {
  static std::mutex mutex;
  static std::unordered_set<std::string> cleaned;
  {
    std::lock_guard lock(mutex);
    if (cleaned.size() >= kRememberedFolders) cleaned.clear();
    if (!cleaned.insert(key).second) return;
  }
  (void)remove_leftovers(location, folder, writers);
}

}  // namespace transfer
