/*
 * Reads listings through the router and a tab's record through its snapshot. The two folder
 * listings resolve the given path first and list what it resolves to, passing on the first error,
 * while the browse check hands its path over as it stands.
 */
#include "navigation/queries.h"

#include <algorithm>
#include <utility>

#include "router/router.h"

namespace navigation {

Outcome<state::TabState> tab_listing(state::Backend& backend, const std::string& tab_id) {
  return tab_snapshot(backend, tab_id);
}

Outcome<std::vector<vfs::FileMeta>> list_entries(router::Router& router, const std::string& path) {
  auto resolved = router.resolve(path);
  if (!resolved) return reject(std::move(resolved.error()));
  auto entries = router.list_dir(*resolved);
  if (!entries) return reject(std::move(entries.error()));
  return std::move(*entries);
}

Outcome<std::vector<vfs::FileMeta>> list_dirs(router::Router& router, const std::string& path) {
  auto resolved = router.resolve(path);
  if (!resolved) return reject(std::move(resolved.error()));
  auto entries = router.list_names(*resolved, [](const vfs::FileMeta& entry) { return entry.is_dir; });
  if (!entries) return reject(std::move(entries.error()));
  return std::move(*entries);
}

// An empty folder answers true as well, since the listing's success counts and not how many
// entries it has.
bool can_browse(router::Router& router, const std::string& path) {
  // The folder is read to its end, as a listing would read it, and none of its entries is kept.
  return router.list_names(path, [](const vfs::FileMeta&) { return false; }).has_value();
}

}  // namespace navigation
