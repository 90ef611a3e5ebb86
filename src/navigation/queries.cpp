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
  if (!resolved) return reject(std::move(resolved.error().message));
  auto entries = router.list_dir(*resolved);
  if (!entries) return reject(std::move(entries.error().message));
  return std::move(*entries);
}

Outcome<std::vector<vfs::FileMeta>> list_dirs(router::Router& router, const std::string& path) {
  auto resolved = router.resolve(path);
  if (!resolved) return reject(std::move(resolved.error().message));
  auto entries = router.list_names(*resolved);
  if (!entries) return reject(std::move(entries.error().message));
  std::erase_if(*entries, [](const vfs::FileMeta& entry) { return !entry.is_dir; });
  return std::move(*entries);
}

bool can_browse(router::Router& router, const std::string& path) { return router.list_names(path).has_value(); }

}  // namespace navigation
