#include "navigation/refresh.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "location/location.h"
#include "router/router.h"
#include "runtime/parallel_map.h"
#include "runtime/pool.h"
#include "volumes/change_sets.h"

namespace navigation {
namespace {

using state::PaneSide;
using state::TabState;

constexpr PaneSide kSides[] = {PaneSide::left, PaneSide::right};
/// Past this many changed paths, entries are found through an index by path.
constexpr std::size_t kLinearSearchLimit = 16;

/// One tab to refresh, as it was when collected.
struct RefreshJob {
  std::string current_path;
  std::vector<vfs::Crumb> crumbs;
  std::uint64_t revision = 0;
  std::uint64_t listing_seq = 0;
  bool good = false;  ///< not loading and not unavailable
  bool whole_owed = false;  ///< a reload collected the tab and no whole listing reached it since
};

/// What one folder's refresh found.
struct FolderResult {
  enum class Kind : std::uint8_t { nothing, listing, changes };
  Kind kind = Kind::nothing;
  std::string listed;        ///< listing: the location actually listed (the folder or an ancestor)
  state::EntryList entries;  ///< listing: its entries, which every tab it is applied to shares; changes: the
                             ///< changed entries that exist
  std::vector<std::string> removed;   ///< changes: the changed paths that exist no more
};

bool folder_gone(const base::Error& error) {
  return error.kind == base::ErrorKind::not_found || error.kind == base::ErrorKind::permission;
}

FolderResult refresh_folder(router::Router& router, const std::string& folder, bool incremental,
                            const std::vector<vfs::Crumb>& crumbs) {
  // Taking always consumes the list, also when it is not used.
  std::optional<std::vector<std::string>> changes = router.take_changes(folder);
  if (!incremental) changes.reset();
  auto list = [&router](const std::string& location) { return router.list_dir(location); };
  auto read = [&router](const std::string& location) { return router.try_stat(location); };
  base::Result<volumes::FolderRefresh> refreshed = volumes::refresh_folder(folder, changes, list, read);
  if (refreshed) {
    if (refreshed->full) return {FolderResult::Kind::listing, folder, std::move(refreshed->entries), {}};
    return {FolderResult::Kind::changes, folder, std::move(refreshed->entries), std::move(refreshed->removed)};
  }
  // Only a folder that is gone or denied moves its tabs: a server or mount that cannot be reached for a
  // moment must not move a tab and push history.
  if (!folder_gone(refreshed.error())) return {};
  for (auto crumb = crumbs.rbegin(); crumb != crumbs.rend(); ++crumb) {
    if (crumb->path == folder) continue;
    base::Result<std::vector<vfs::FileMeta>> entries = router.list_dir(crumb->path);
    if (entries) return {FolderResult::Kind::listing, crumb->path, std::move(*entries), {}};
  }
  return {};
}

/// Applies a change list to the tab's entries; answers whether anything changed. The entries are read
/// first and edited only where a change differs from them: they may be shared, and the first edit copies.
bool apply_changes(TabState& tab, const FolderResult& result, state::TabDelta& delta) {
  if (!result.removed.empty()) {
    const std::set<std::string_view> gone(result.removed.begin(), result.removed.end());
    // Owned copies: the views into the entries would dangle once the entries go.
    std::set<std::string> found;
    for (const auto& entry : tab.files) {
      if (gone.contains(entry.path)) found.insert(entry.path);
    }
    if (!found.empty()) {
      std::erase_if(tab.files.edit(), [&](const vfs::FileMeta& entry) { return gone.contains(entry.path); });
    }
    for (const std::string& path : result.removed) {
      if (found.contains(path)) delta.removed.push_back(path);
    }
  }
  const bool indexed = result.entries.size() + result.removed.size() > kLinearSearchLimit;
  // New rows are gathered and added after the tab's as one chunk, so a large listing is not made one
  // vector again for a few new entries.
  const std::size_t before = tab.files.size();
  std::vector<vfs::FileMeta> added;
  std::unordered_map<std::string, std::size_t> index;
  if (indexed) {
    for (std::size_t position = before; position-- > 0;) index[tab.files[position].path] = position;
  }
  auto position_of = [&](const std::string& path) -> std::optional<std::size_t> {
    if (indexed) {
      auto found = index.find(path);
      if (found == index.end()) return std::nullopt;
      return found->second;
    }
    std::size_t position = 0;
    for (const vfs::FileMeta& row : tab.files) {
      if (row.path == path) return position;
      ++position;
    }
    for (const vfs::FileMeta& row : added) {
      if (row.path == path) return position;
      ++position;
    }
    return std::nullopt;
  };
  for (const vfs::FileMeta& entry : result.entries) {
    if (auto position = position_of(entry.path)) {
      if (*position >= before) {
        if (added[*position - before] == entry) continue;
        added[*position - before] = entry;
      } else {
        if (tab.files[*position] == entry) continue;
        tab.files.edit_row(*position) = entry;
      }
    } else {
      if (indexed) index.emplace(entry.path, before + added.size());
      added.push_back(entry);
    }
    delta.upserted.push_back(entry);
  }
  (void)tab.files.append(std::move(added));
  return !delta.upserted.empty() || !delta.removed.empty();
}

/// The difference between the tab's entries and a new listing of its folder.
void diff_listing(const state::EntryList& old_entries, const state::EntryList& listed,
                  state::TabDelta& delta) {
  std::unordered_map<std::string_view, const vfs::FileMeta*> old_by_path;
  for (const auto& entry : old_entries) old_by_path.emplace(entry.path, &entry);
  std::set<std::string_view> listed_paths;
  for (const auto& entry : listed) {
    listed_paths.insert(entry.path);
    auto found = old_by_path.find(entry.path);
    if (found == old_by_path.end() || !(*found->second == entry)) delta.upserted.push_back(entry);
  }
  for (const auto& entry : old_entries) {
    if (!listed_paths.contains(entry.path)) delta.removed.push_back(entry.path);
  }
}

TabState without_files(const TabState& tab) {
  TabState copy = tab;
  copy.files.clear();
  return copy;
}

/// The tabs one pass refreshes, by tab id; with none, `unchanged` is the pass's answer.
struct CollectedTabs {
  std::map<std::string, RefreshJob> jobs;
  std::optional<state::StateDelta> unchanged;
};

/// Under the navigation lock, stamps the tabs to refresh with `stamp` and notes each as it is now.
Outcome<CollectedTabs> collect_tabs(state::Backend& backend, const std::optional<std::vector<std::string>>& folders,
                                    bool allow_incremental, std::uint64_t stamp) {
  CollectedTabs collected;
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  std::set<std::string_view> wanted;
  if (folders) wanted.insert(folders->begin(), folders->end());
  for (PaneSide side : kSides) {
    for (TabState& tab : locked->ui->pane(side).tabs) {
      if (folders && !wanted.contains(tab.current_path)) continue;
      if (tab.needs_listing || tab.listing_active->load()) continue;
      tab.refresh_stamp = stamp;
      if (!allow_incremental) tab.whole_listing_owed = true;
      collected.jobs.emplace(tab.id, RefreshJob{tab.current_path, tab.crumbs, tab.revision, tab.listing_seq,
                                                !tab.loading && !tab.unavailable, tab.whole_listing_owed});
    }
  }
  if (collected.jobs.empty()) {
    const state::UiState& ui = *locked->ui;
    collected.unchanged = state::StateDelta{ui.revision, {}, {}, ui.clipboard, ui.undo_label};
  }
  return collected;
}

/// Refreshes each distinct folder of the jobs once, without the lock, on `pool`; incremental only with
/// `allow_incremental` and when every tab showing it was in a good state. Answers the results by folder,
/// none when the pool could not run them.
std::map<std::string, FolderResult> refresh_job_folders(router::Router& router, runtime::ElasticPool& pool,
                                                        const std::map<std::string, RefreshJob>& jobs,
                                                        bool allow_incremental) {
  std::map<std::string, std::pair<bool, const RefreshJob*>> plan;  // folder -> (incremental, a job showing it)
  for (const auto& [id, job] : jobs) {
    auto [entry, inserted] = plan.try_emplace(job.current_path, allow_incremental, &job);
    entry->second.first = entry->second.first && job.good && !job.whole_owed;
  }
  std::vector<std::string> folder_list;
  for (const auto& [folder, how] : plan) folder_list.push_back(folder);
  auto refreshed = runtime::parallel_map(pool, folder_list, kRefreshParallelism, [&](const std::string& folder) {
    const auto& [incremental, job] = plan.at(folder);
    return refresh_folder(router, folder, incremental, job->crumbs);
  });
  std::map<std::string, FolderResult> results;
  if (refreshed) {
    for (std::size_t index = 0; index < folder_list.size(); ++index) {
      results.emplace(folder_list[index], std::move((*refreshed)[index]));
    }
  }
  return results;
}

/// A change list one pass applied to a listing that other tabs shared: each tab that shares the same
/// listing takes the same outcome, so tabs of one listing still share one after the pass.
struct SharedChange {
  const FolderResult* result = nullptr;
  state::EntryList before;  ///< held, so that no other listing takes its place while the pass runs
  state::EntryList after;
  std::vector<vfs::FileMeta> upserted;
  std::vector<std::string> removed;
};

/// Applies a change list to the tab's entries, or takes its outcome from `shared` when a tab sharing the
/// same listing had it applied in this pass; answers whether anything changed.
bool apply_shared_changes(TabState& tab, const FolderResult& result, state::TabDelta& delta,
                          std::vector<SharedChange>& shared) {
  for (const SharedChange& done : shared) {
    if (done.result != &result || !done.before.shares_with(tab.files)) continue;
    tab.files = done.after;
    delta.upserted = done.upserted;
    delta.removed = done.removed;
    return !delta.upserted.empty() || !delta.removed.empty();
  }
  if (!tab.files.is_shared()) return apply_changes(tab, result, delta);
  state::EntryList before = tab.files;
  const bool changed = apply_changes(tab, result, delta);
  shared.push_back(SharedChange{&result, std::move(before), tab.files, delta.upserted, delta.removed});
  return changed;
}

/// Brings one unchanged tab to its folder's result, stamping it with `next_revision` and adding it to
/// `delta` when anything it shows changed: as a change of entries where that is smaller, else whole. A
/// listing is taken as the result's, shared by every tab of the folder.
void apply_result(router::Router& router, TabState& tab, const FolderResult& result, std::uint64_t next_revision,
                  state::StateDelta& delta, std::vector<SharedChange>& shared) {
  state::TabDelta tab_delta;
  tab_delta.base_revision = tab.revision;
  if (result.kind == FolderResult::Kind::changes) {
    if (!apply_shared_changes(tab, result, tab_delta, shared)) return;
    tab.revision = next_revision;
    tab_delta.tab = without_files(tab);
    delta.deltas.push_back(std::move(tab_delta));
    return;
  }
  tab.whole_listing_owed = false;
  if (result.listed != tab.current_path) {
    tab.push_history();
    tab.set_location(router, result.listed, result.entries);
    tab.revision = next_revision;
    delta.tabs.push_back(tab);
    return;
  }
  if (!tab.unavailable && tab.files == result.entries) return;
  diff_listing(tab.files, result.entries, tab_delta);
  const bool whole = tab_delta.upserted.size() + tab_delta.removed.size() > result.entries.size() / 2;
  if (!whole && !tab.unavailable && tab_delta.upserted.empty() && tab_delta.removed.empty()) {
    tab.files = result.entries;  // the same entries in another order
    return;
  }
  tab.set_location(router, tab.current_path, result.entries);
  tab.revision = next_revision;
  if (whole) {
    delta.tabs.push_back(tab);
  } else {
    tab_delta.tab = without_files(tab);
    delta.deltas.push_back(std::move(tab_delta));
  }
}

/// Under the navigation lock, applies the results to the collected tabs that did not change meanwhile and
/// answers what changed, stamped with one new revision when anything did. The folders of tabs left as they
/// were go into `forget`, whose change lists were not used.
Outcome<state::StateDelta> apply_results(state::Backend& backend, const std::map<std::string, RefreshJob>& jobs,
                                         const std::map<std::string, FolderResult>& results, std::uint64_t stamp,
                                         std::set<std::string>& forget) {
  router::Router& router = *backend.router;
  state::StateDelta delta;
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  state::UiState& ui = *locked->ui;
  const std::uint64_t next_revision = ui.revision + 1;
  std::vector<SharedChange> shared;
  for (PaneSide side : kSides) {
    for (TabState& tab : ui.pane(side).tabs) {
      auto job_entry = jobs.find(tab.id);
      if (job_entry == jobs.end()) continue;
      const RefreshJob& job = job_entry->second;
      if (tab.refresh_stamp != stamp || tab.listing_active->load() || tab.current_path != job.current_path ||
          tab.revision != job.revision || tab.listing_seq != job.listing_seq) {
        forget.insert(job.current_path);
        continue;
      }
      auto result_entry = results.find(tab.current_path);
      if (result_entry == results.end() || result_entry->second.kind == FolderResult::Kind::nothing) {
        forget.insert(tab.current_path);
        continue;
      }
      apply_result(router, tab, result_entry->second, next_revision, delta, shared);
    }
  }
  if (!delta.tabs.empty() || !delta.deltas.empty()) ui.revision = next_revision;
  delta.revision = ui.revision;
  delta.clipboard = ui.clipboard;
  delta.undo_label = ui.undo_label;
  return delta;
}

}  // namespace

Outcome<state::StateDelta> refresh_tabs(state::Backend& backend, runtime::ElasticPool& pool,
                                        const std::optional<std::vector<std::string>>& folders, bool allow_incremental) {
  struct Running {
    std::atomic<std::uint32_t>& count;
    explicit Running(std::atomic<std::uint32_t>& passes) : count(passes) { ++count; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { --count; }
  } running(backend.refresh_passes_running);
  const std::uint64_t stamp = backend.refresh_passes.fetch_add(1) + 1;
  auto collected = collect_tabs(backend, folders, allow_incremental, stamp);
  if (!collected) return tl::unexpected(std::move(collected.error()));
  if (collected->unchanged) return std::move(*collected->unchanged);
  router::Router& router = *backend.router;
  const std::map<std::string, FolderResult> results =
      refresh_job_folders(router, pool, collected->jobs, allow_incremental);
  std::set<std::string> forget;
  auto delta = apply_results(backend, collected->jobs, results, stamp, forget);
  if (!delta) return delta;
  for (const std::string& folder : forget) router.clear_changes(folder);
  watch_open_folders(backend);
  return delta;
}

Outcome<state::UiState> refresh_all_tabs(state::Backend& backend, runtime::ElasticPool& pool) {
  auto refreshed = refresh_tabs(backend, pool, std::nullopt, false);
  if (!refreshed) return tl::unexpected(std::move(refreshed.error()));
  auto locked = lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  return state::snapshot_ui_state(*locked->ui);
}

Outcome<state::StateDelta> refresh_changed_folders(state::Backend& backend, runtime::ElasticPool& pool,
                                                   const std::vector<std::string>& paths, bool trash_changed,
                                                   bool refresh_local) {
  static const std::string kRecycleBin = "recycle-bin:///";
  const router::Router& router = *backend.router;
  std::vector<std::string> selected;
  {
    auto locked = lock_ui(backend);
    if (!locked) return tl::unexpected(std::move(locked.error()));
    std::set<std::string> parents;
    for (const std::string& path : paths) {
      std::optional<std::string> parent = router.breadcrumb_parent(path);
      if (!parent) continue;
      if (std::optional<std::string> grandparent = router.breadcrumb_parent(*parent)) parents.insert(*grandparent);
      parents.insert(std::move(*parent));
    }
    if (trash_changed) parents.insert(kRecycleBin);

    std::vector<std::string> shown;
    for (PaneSide side : kSides) {
      for (const TabState& tab : locked->ui->pane(side).tabs) shown.push_back(tab.current_path);
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());

    for (const std::string& shown_path : shown) {
      std::string match = shown_path;
      if (std::optional<std::string> archive = location::archive_of_location(shown_path)) {
        match = location::canonical_location(*archive);
      }
      auto same = [&](const std::string& a, const std::string& b) {
        return router.is_same_or_inside(a, b) && router.is_same_or_inside(b, a);
      };
      const bool touched =
          (refresh_local && location::local_path_of(match)) || parents.contains(shown_path) ||
          std::any_of(parents.begin(), parents.end(), [&](const std::string& parent) { return same(shown_path, parent); }) ||
          std::any_of(paths.begin(), paths.end(),
                      [&](const std::string& path) { return match == path || router.is_same_or_inside(match, path); }) ||
          (trash_changed && (shown_path == kRecycleBin || router.is_same_or_inside(shown_path, kRecycleBin)));
      if (touched) selected.push_back(shown_path);
    }
  }
  return refresh_tabs(backend, pool, selected, false);
}

}  // namespace navigation
