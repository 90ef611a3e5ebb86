#include "transfer/leftovers.h"

#include <mutex>
#include <unordered_set>

#include "operations/staging.h"
#include "os/temporary_names.h"

namespace transfer {
namespace {

/// The folders this process has already cleaned, bounded: forgetting them only costs a listing again.
constexpr std::size_t kRememberedFolders = 4096;

bool left_behind(const vfs::FileMeta& entry, Writers writers) {
  if (entry.is_symlink) return false;
  // A folder's own time says nothing of the writing deep inside it: only a local writer's is known gone.
  if (entry.is_dir && writers != Writers::this_machine) return false;
  const std::optional<std::string_view> prefix = operations::staging_prefix_of(entry.name);
  if (!prefix) return false;
  auto owner = os::temporary_name_owner(entry.name, *prefix);
  if (!owner || os::process_is_running(*owner)) return false;
  if (writers == Writers::this_machine) return true;
  if (!entry.modified) return false;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return now.count() - *entry.modified >= std::chrono::milliseconds(kServerLeftoverAge).count();
}

}  // namespace

base::Result<std::size_t> remove_leftovers(vfs::Vfs& location, const std::string& folder, Writers writers) {
  auto entries = location.list_dir(folder);
  if (!entries) return base::fail(entries.error());
  std::size_t removed = 0;
  for (const vfs::FileMeta& entry : *entries) {
    if (!left_behind(entry, writers)) continue;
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
