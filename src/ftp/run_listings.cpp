#include "ftp/run_listings.h"

#include <utility>

namespace ftp {

RunListings::Listing RunListings::entries(const std::string& folder, const std::function<Listing()>& list) {
  {
    std::lock_guard lock(mutex_);
    auto found = folders_.find(folder);
    if (found != folders_.end() && !found->second.stale) return found->second.entries;
  }
  if (cancel_.stop_requested()) return base::cancelled();
  Listing listed = list();
  if (!listed) return listed;
  std::lock_guard lock(mutex_);
  auto [place, added] = folders_.try_emplace(folder);
  Folder& kept = place->second;
  // The listing after a download is the folder's check: it is shared from then on, so that no folder is
  // listed more than twice in one run.
  if (!added && kept.stale) kept.checked = true;
  kept.stale = false;
  kept.entries = *listed;
  return listed;
}

void RunListings::note_download(const std::string& folder) {
  std::lock_guard lock(mutex_);
  auto found = folders_.find(folder);
  if (found != folders_.end() && !found->second.checked) found->second.stale = true;
}

}  // namespace ftp
