// Delete for good, move to the trash, restore from the Recycle Bin, empty it.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "navigation/refresh.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "router/router.h"
#include "state/undo_history.h"

namespace commands::files {
namespace {

std::vector<std::string> locations_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> locations;
  locations.reserve(entries.size());
  for (const vfs::FileMeta& entry : entries) locations.push_back(entry.path);
  return locations;
}

}  // namespace

Outcome<OperationOutcome> delete_items(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, state::PaneSide side,
                                       const std::string& tab_id, const std::vector<std::string>& file_names) {
  const std::string label = operations::operation_label("Deleting", file_names, "items");
  return run_change(backend, history, label,
                    [&](operations::RecordedChange& change) -> Outcome<OperationOutcome> {
    auto selection = resolve_selection(backend, side, tab_id, file_names);
    if (!selection) return tl::unexpected(std::move(selection.error()));
    change.describe(label, selection->location, parents_of(backend, selection->entries));
    // Every entry is tested before the first is deleted, so a refusal leaves everything in place.
    for (const vfs::FileMeta& entry : selection->entries) {
      if (auto writable = require_write(backend, entry.path); !writable) return tl::unexpected(writable.error());
    }
    operations::ItemErrors errors;
    std::uint64_t done = 0;
    for (const vfs::FileMeta& entry : selection->entries) {
      // Only a real folder goes with its contents: a link to a folder is removed as a link, so no location
      // can empty the link's target.
      const auto folders =
          entry.is_dir && !entry.is_symlink ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
      if (auto deleted = backend.router->delete_listed(entry, folders); !deleted) {
        errors.push(std::move(deleted.error()));
      } else {
        ++done;
      }
    }
    change.finish(done, errors);
    change.release();
    return refresh_after_items(locations_of(selection->entries), false, false, {}, std::move(errors), backend, pool);
  });
}

Outcome<OperationOutcome> move_to_trash(const std::vector<std::string>& locations,
                                               operations::RecordedChange& change, state::Backend& backend,
                                               runtime::ElasticPool& pool, const std::vector<vfs::FileMeta>* listed) {
  vfs::Vfs& router = *backend.router;
  std::vector<std::string> parents;
  for (const std::string& location : locations) {
    auto parent = router.breadcrumb_parent(location);
    if (parent && std::find(parents.begin(), parents.end(), *parent) == parents.end()) parents.push_back(*parent);
  }
  // A location without a name (a root) is refused before anything moves.
  for (const std::string& location : locations) {
    if (auto name = router.file_name(location); !name) return reject(std::move(name.error()));
  }
  std::vector<vfs::TrashRecovery> records;
  operations::ItemErrors errors;
  std::uint64_t done = 0;
  bool every_one_has_trash = true;
  for (const std::string& location : locations) {
    if (!router.capabilities(location).trash) {
      every_one_has_trash = false;
      break;
    }
  }
  if (!every_one_has_trash) {
    errors.push({base::ErrorKind::unsupported, std::string(kNoTrash)});
  } else if (!locations.empty()) {
    // The first location chooses for all: a recoverable trash with records, or the location's own.
    if (router.capabilities(locations.front()).restore_trash) {
      vfs::TrashOutcome outcome = listed ? router.trash_listed_many(*listed) : router.trash_recoverable_many(locations);
      records = std::move(outcome.records);
      for (base::Error& failure : outcome.failures) errors.push(std::move(failure));
      done = records.size();
    } else if (auto trashed = router.trash(locations); !trashed) {
      errors.push(std::move(trashed.error()));
    } else {
      done = locations.size();
    }
  }

  // The label counts what moved, which is what the record undoes: only recoverable moves are recorded.
  std::string label;
  if (records.size() == 1) {
    const std::string& moved = records.front().path;
    label = "Move " + curly_quoted(router.file_name(moved).value_or(moved)) + " to Trash";
  } else {
    label = "Move " + std::to_string(records.size()) + " items to Trash";
  }
  std::vector<operations::UndoGroup> groups;
  for (vfs::TrashRecovery& record : records) {
    groups.push_back(operations::UndoGroup{operations::UndoEntry{operations::UndoEntry::Trashed{std::move(record)}}});
  }
  state::push_undo(backend, std::move(label), std::move(groups));
  change.describe(operations::count_label("Trashing", locations.size(),
                                          locations.size() == 1 ? router.file_name(locations.front()).value_or("") : "",
                                          "items"),
                  parents.size() == 1 ? parents.front() : std::string(), parents);
  change.finish(done, errors);
  change.release();
  return refresh_after_items(locations, true, false, {}, std::move(errors), backend, pool);
}

Outcome<OperationOutcome> trash_items(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::vector<std::string>& file_names) {
  return run_change(backend, history, operations::operation_label("Trashing", file_names, "items"),
                    [&](operations::RecordedChange& change) -> Outcome<OperationOutcome> {
                      auto selection = resolve_selection(backend, side, tab_id, file_names);
                      if (!selection) return tl::unexpected(std::move(selection.error()));
                      return move_to_trash(locations_of(selection->entries), change, backend, pool,
                                           &selection->entries);
                    });
}

Outcome<OperationOutcome> trash_paths(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, const std::vector<std::string>& paths) {
  // A relative path would be taken against the program's working folder: a file the user never named.
  for (const std::string& path : paths) {
    std::optional<std::string_view> local = location::local_path_of(path);
    if (local && !location::is_absolute_local_path(*local)) return reject(location::not_absolute_message(*local));
  }
  return run_change(backend, history, operations::count_label("Trashing", paths.size(), "", "items"),
                    [&](operations::RecordedChange& change) {
                      return move_to_trash(paths, change, backend, pool);
                    });
}

Outcome<OperationOutcome> restore_items(state::Backend& backend, runtime::ElasticPool& pool,
                                        operations::OperationHistory& history, state::PaneSide side,
                                        const std::string& tab_id, const std::vector<std::string>& file_names,
                                        vfs::TakenName taken) {
  const std::string label = operations::operation_label("Restoring", file_names, "items");
  return run_change(backend, history, label,
                    [&](operations::RecordedChange& change) -> Outcome<OperationOutcome> {
    auto selection = resolve_selection(backend, side, tab_id, file_names);
    if (!selection) return tl::unexpected(std::move(selection.error()));
    change.describe(label, selection->location, {selection->location});
    if (auto restored = backend.router->restore_from_trash_with(locations_of(selection->entries), taken); !restored) {
      change.fail(restored.error());
      return reject(std::move(restored.error()));
    }
    change.finish(selection->entries.size());
    change.release();
    return refresh_after_change({}, true, true, {}, {}, backend, pool);
  });
}

Outcome<state::StateDelta> empty_trash(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history) {
  return run_change(backend, history, "Emptying Trash",
                    [&](operations::RecordedChange& change) -> Outcome<state::StateDelta> {
    if (auto emptied = backend.router->empty_trash(); !emptied) {
      change.fail(emptied.error());
      return reject(std::move(emptied.error()));
    }
    change.finish(1);
    change.release();
    auto delta = navigation::refresh_changed_folders(backend, pool, {}, true, false);
    if (!delta) return tl::unexpected(std::move(delta.error()));
    return std::move(*delta);
  });
}

}  // namespace commands::files
