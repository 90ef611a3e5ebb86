#include "vfs/run_listings.h"

#include <utility>

namespace vfs {

RunListings::Listing RunListings::entries(const std::string& folder, const std::function<Listing()>& list) {
  std::unique_lock lock(mutex_);
  // Elements of a map stay where they are: the reference outlives the unlocked listing.
  Folder& kept = folders_[folder];
  listed_.wait(lock, [&] { return !kept.listing; });
  if (kept.entries && (kept.checked || kept.listed_after == kept.downloads)) return *kept.entries;
  if (cancel_.stop_requested()) return base::cancelled();
  kept.listing = true;
  const unsigned began_after = kept.downloads;
  lock.unlock();
  Listing listed = list();
  lock.lock();
  kept.listing = false;
  listed_.notify_all();
  if (!listed) return listed;
  // A folder listed again was listed after a download: that listing is its check, shared from then on, so
  // that no folder is listed more than twice in one run.
  if (kept.entries) kept.checked = true;
  kept.listed_after = began_after;
  kept.entries = *listed;
  return listed;
}

void RunListings::note_download(const std::string& folder) {
  std::lock_guard lock(mutex_);
  Folder& kept = folders_[folder];
  if (!kept.checked) ++kept.downloads;
}

}  // namespace vfs
