#include "commands/tab_helpers.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"
#include "location/location.h"
#include "navigation/tabs.h"
#include "os/system_path.h"
#include "router/router.h"
#include "search/results.h"

namespace commands {
namespace {

/// The refusal of a name that `count` rows show. On this computer the folder is read again, so that the
/// message can spell the real names the user has to tell apart.
failure::Failure shared_name_failure(const vfs::FileMeta& entry, std::size_t count) {
  if (auto local = location::require_local_path(entry.path, "")) {
    if (auto real = os::system_path(*local); !real) return failure::failure_from_error(std::move(real.error()));
  }
  return failure::failure_from_error(os::shared_name_refusal(entry.path, entry.name, count, {}));
}

/// The item a search found is still the one on disk: the same kind, size, modification time and mode.
bool same_item(const vfs::FileMeta& recorded, const vfs::FileMeta& current) {
  return recorded.is_dir == current.is_dir && recorded.is_symlink == current.is_symlink &&
         recorded.size == current.size && recorded.modified == current.modified && recorded.mode == current.mode;
}

}  // namespace

Outcome<std::string> tab_location(state::Backend& backend, state::PaneSide side, const std::string& tab_id) {
  auto locked = navigation::lock_ui(backend);
  if (!locked) return tl::unexpected(std::move(locked.error()));
  auto tab = navigation::find_pane_tab(locked->ui->pane(side).tabs, tab_id);
  if (!tab) return tl::unexpected(std::move(tab.error()));
  return (*tab)->current_path;
}

Outcome<Selection> resolve_selection(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                           const std::vector<std::string>& names) {
  Selection selection;
  std::vector<std::optional<vfs::FileMeta>> resolved;
  std::vector<std::size_t> shared;  // how many entries show the name, when several do
  resolved.reserve(names.size());
  shared.reserve(names.size());
  {
    auto locked = navigation::lock_ui(backend);
    if (!locked) return tl::unexpected(std::move(locked.error()));
    auto tab = navigation::find_pane_tab(locked->ui->pane(side).tabs, tab_id);
    if (!tab) return tl::unexpected(std::move(tab.error()));
    struct Named {
      const vfs::FileMeta* entry;
      std::size_t count;
    };
    std::unordered_map<std::string_view, Named> by_name;
    by_name.reserve((*tab)->files.size());
    for (const auto& entry : (*tab)->files) {
      auto [found, inserted] = by_name.try_emplace(entry.name, Named{&entry, 1});
      if (!inserted) found->second = Named{&entry, found->second.count + 1};
    }
    selection.location = (*tab)->current_path;
    for (const auto& name : names) {
      auto found = by_name.find(name);
      resolved.push_back(found == by_name.end() ? std::nullopt : std::optional<vfs::FileMeta>(*found->second.entry));
      shared.push_back(found != by_name.end() && found->second.count > 1 ? found->second.count : 0);
    }
  }
  // Search result references are looked at before any plain name is reported missing. The recorded item is
  // read again, outside the navigation lock, and used only while it is still the item that was found.
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (resolved[index] || !names[index].starts_with(search::kReferencePrefix)) continue;
    auto recorded = backend.search_results ? backend.search_results->find(tab_id, names[index]) : std::nullopt;
    if (!recorded) return failure::reject(base::ErrorKind::not_found, std::string(kSearchResultExpired));
    auto current = backend.router->stat(recorded->path);
    if (!current || !same_item(*recorded, *current)) {
      return failure::reject(base::ErrorKind::other, std::string(kSearchResultChanged));
    }
    resolved[index] = std::move(*current);
  }
  selection.entries.reserve(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (!resolved[index]) {
      return failure::reject(base::ErrorKind::not_found, base::excerpt(names[index]) + " is not in " + selection.location);
    }
    if (shared[index]) return tl::unexpected(shared_name_failure(*resolved[index], shared[index]));
    selection.entries.push_back(std::move(*resolved[index]));
  }
  return selection;
}

base::Result<operations::SelectedEntries> selected_entries(state::Backend& backend, state::PaneSide side,
                                                           const std::string& tab_id,
                                                           const std::vector<std::string>& names) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return base::fail(failure::error_kind_of(selection.error().kind), std::move(selection.error().message));
  return operations::SelectedEntries{std::move(selection->location), std::move(selection->entries)};
}

base::Result<std::string> tab_folder(state::Backend& backend, state::PaneSide side, const std::string& tab_id) {
  auto location = tab_location(backend, side, tab_id);
  if (!location) return base::fail(failure::error_kind_of(location.error().kind), std::move(location.error().message));
  return std::move(*location);
}

}  // namespace commands
