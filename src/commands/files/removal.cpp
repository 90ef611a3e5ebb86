// Delete for good, move to the trash, restore from the Recycle Bin, empty it.
#include <algorithm>
#include <optional>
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
#include "vfs/recycle_bin_fs.h"

namespace commands::files {
namespace {

std::vector<std::string> locations_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> locations;
  locations.reserve(entries.size());
  for (const vfs::FileMeta& entry : entries) locations.push_back(entry.path);
  return locations;
}

/// The entries a tab's selection names, read once the change holds the write slot.
struct TabSelection {
  state::PaneSide side;
  const std::string& tab_id;
  const std::vector<std::string>& file_names;

  auto resolve(state::Backend& backend) const { return resolve_selection(backend, side, tab_id, file_names); }
};

/// Deletes the selected entries for good, one item each, once every one of them is writable.
class DeleteStep final : public ChangeStep {
 public:
  DeleteStep(state::Backend& backend, TabSelection selection, const std::string& label)
      : backend_(backend), selection_(selection), label_(label) {}

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation&, operations::OperationOutputs&,
                                                const std::vector<vfs::FileMeta>&) override {
    auto selection = selection_.resolve(backend_);
    if (!selection) return base::fail(refuse(std::move(selection.error())));
    describe(label_, selection->location, parents_of(backend_, selection->entries));
    // Every entry is tested before the first is deleted, so a refusal leaves everything in place.
    for (const vfs::FileMeta& entry : selection->entries) {
      if (auto writable = require_write(backend_, entry.path); !writable) {
        return base::fail(refuse(std::move(writable.error())));
      }
    }
    entries_ = std::move(selection->entries);
    return entries_;
  }

  operations::ItemOutcome run_item(operations::RunningOperation&, std::size_t, const vfs::FileMeta& entry) override {
    // Only a real folder goes with its contents: a link to a folder is removed as a link, so no location
    // can empty the link's target.
    const auto folders =
        entry.is_dir && !entry.is_symlink ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
    if (auto deleted = backend_.router->delete_listed(entry, folders); !deleted) {
      return operations::ItemFailed{std::move(deleted.error()), std::nullopt};
    }
    return operations::ItemDone{};
  }

  const std::vector<vfs::FileMeta>& entries() const { return entries_; }

 private:
  state::Backend& backend_;
  TabSelection selection_;
  const std::string& label_;
  std::vector<vfs::FileMeta> entries_;
};

/// Moves locations to the trash as one item: the locations' trash takes them all at once. The step counts
/// what moved, and pushes the undo record of what can be recovered while it holds the slot.
class TrashStep final : public ChangeStep {
 public:
  /// The locations as given.
  TrashStep(state::Backend& backend, std::vector<std::string> locations)
      : backend_(backend), locations_(std::move(locations)) {}
  /// The selected entries as their listing showed them: an entry that is no longer the one listed stays and
  /// fails.
  TrashStep(state::Backend& backend, TabSelection selection) : backend_(backend), selection_(selection) {}

  /// Reads the selection, describes the record by what it trashes and refuses a root, before anything moves.
  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override {
    if (selection_) {
      auto selection = selection_->resolve(backend_);
      if (!selection) return base::fail(refuse(std::move(selection.error())));
      listed_ = std::move(selection->entries);
      locations_ = locations_of(*listed_);
    }
    vfs::Vfs& router = *backend_.router;
    std::vector<std::string> parents;
    for (const std::string& location : locations_) {
      auto parent = router.breadcrumb_parent(location);
      if (parent && std::find(parents.begin(), parents.end(), *parent) == parents.end()) parents.push_back(*parent);
    }
    // A location without a name (a root) is refused before anything moves.
    for (const std::string& location : locations_) {
      if (auto name = router.file_name(location); !name) {
        return base::fail(refuse(failure::failure_from_error(std::move(name.error()))));
      }
    }
    describe(operations::count_label("Trashing", locations_.size(),
                                     locations_.size() == 1 ? router.file_name(locations_.front()).value_or("") : "",
                                     "items"),
             parents.size() == 1 ? parents.front() : std::string(), parents);
    return ChangeStep::plan(running, outputs, sources);
  }

  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t,
                                   const vfs::FileMeta&) override {
    vfs::Vfs& router = *backend_.router;
    std::vector<vfs::TrashRecovery> records;
    std::vector<base::Error> errors;
    std::uint64_t done = 0;
    bool every_one_has_trash = true;
    for (const std::string& location : locations_) {
      if (!router.capabilities(location).trash) {
        every_one_has_trash = false;
        break;
      }
    }
    if (!every_one_has_trash) {
      errors.push_back({base::ErrorKind::unsupported, std::string(kNoTrash)});
    } else if (!locations_.empty()) {
      // The first location chooses for all: a recoverable trash with records, or the location's own.
      if (router.capabilities(locations_.front()).restore_trash) {
        vfs::TrashOutcome outcome =
            listed_ ? router.trash_listed_many(*listed_) : router.trash_recoverable_many(locations_);
        records = std::move(outcome.records);
        for (base::Error& failure : outcome.failures) errors.push_back(std::move(failure));
        done = records.size();
      } else if (auto trashed = router.trash(locations_); !trashed) {
        errors.push_back(std::move(trashed.error()));
      } else {
        done = locations_.size();
      }
    }

    // The label counts what moved, which is what the record undoes: only recoverable moves are recorded.
    std::string label;
    if (records.size() == 1) {
      const std::string& moved = records.front().path;
      label = "Move " + curly_quoted(router.file_name(moved).value_or(moved)) + " to the Recycle Bin";
    } else {
      label = "Move " + std::to_string(records.size()) + " items to the Recycle Bin";
    }
    std::vector<operations::UndoGroup> groups;
    for (vfs::TrashRecovery& record : records) {
      groups.push_back(operations::UndoGroup{operations::UndoEntry{operations::UndoEntry::Trashed{std::move(record)}}});
    }
    state::push_undo(backend_, std::move(label), std::move(groups));
    running.control().processed.store(done);
    return done_with_errors(std::move(errors));
  }

  /// What the step trashes (once it ran, for a selection).
  const std::vector<std::string>& locations() const { return locations_; }

 private:
  state::Backend& backend_;
  std::vector<std::string> locations_;
  std::optional<TabSelection> selection_;
  std::optional<std::vector<vfs::FileMeta>> listed_;
};

/// Restores the selected entries of a Recycle Bin tab at once: a change of one item that counts them all.
class RestoreStep final : public ChangeStep {
 public:
  RestoreStep(state::Backend& backend, TabSelection selection, const std::string& label, vfs::TakenName taken)
      : backend_(backend), selection_(selection), label_(label), taken_(taken) {}

  /// Reads the selection and describes the record by it.
  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override {
    auto selection = selection_.resolve(backend_);
    if (!selection) return base::fail(refuse(std::move(selection.error())));
    describe(label_, selection->location, {selection->location});
    locations_ = locations_of(selection->entries);
    return ChangeStep::plan(running, outputs, sources);
  }

  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t,
                                   const vfs::FileMeta&) override {
    auto restored = backend_.router->restore_from_trash_with(locations_, taken_);
    if (!restored && taken_ == vfs::TakenName::refuse && restored.error().kind == base::ErrorKind::already_exists) {
      // A taken name is found before anything moves: the person chooses, and the restore that follows
      // the answer is the one recorded.
      operations::RunRefused asked = refused(std::move(restored.error()));
      asked.asks = true;
      return asked;
    }
    // What left the bin was restored, whatever the answer: a restore that stops part way keeps what it put
    // back, and a skipped item stays. The steps that trashed the restored items can never be undone now.
    const std::vector<std::string> back = left_the_bin(restored && taken_ != vfs::TakenName::skip);
    running.control().processed.store(back.size());
    if (restored) running.control().skipped.store(locations_.size() - back.size());
    state::drop_undo_entries(backend_, [&back](const operations::UndoEntry& entry) {
      const auto* trashed = entry.get<operations::UndoEntry::Trashed>();
      return trashed != nullptr && !trashed->recovery.item.id.empty() &&
             std::find(back.begin(), back.end(), bin_location(trashed->recovery.item.id)) != back.end();
    });
    if (!restored) return refused(std::move(restored.error()));
    return operations::ItemDone{};
  }

 private:
  /// The bin's location of the trashed item `id`, as its tab lists it.
  static std::string bin_location(std::string_view id) { return "recycle-bin://" + vfs::recycle_item_path(id); }

  /// The selected locations the bin no longer lists, read in one listing; when it cannot be listed, all of
  /// them if `all_went` (a whole restore that skips nothing), else none.
  std::vector<std::string> left_the_bin(bool all_went) const {
    auto listed = backend_.router->list_dir("recycle-bin:///");
    if (!listed) return all_went ? locations_ : std::vector<std::string>();
    std::vector<std::string> still;
    still.reserve(listed->size());
    for (const vfs::FileMeta& entry : *listed) still.push_back(entry.path);
    std::sort(still.begin(), still.end());
    std::vector<std::string> back;
    for (const std::string& location : locations_) {
      if (!std::binary_search(still.begin(), still.end(), location)) back.push_back(location);
    }
    return back;
  }

  state::Backend& backend_;
  TabSelection selection_;
  const std::string& label_;
  vfs::TakenName taken_;
  std::vector<std::string> locations_;
};

/// Empties every trash of the user: a change of one item.
class EmptyTrashStep final : public ChangeStep {
 public:
  explicit EmptyTrashStep(state::Backend& backend) : backend_(backend) {}

  operations::ItemOutcome run_item(operations::RunningOperation&, std::size_t, const vfs::FileMeta&) override {
    if (auto emptied = backend_.router->empty_trash(); !emptied) {
      return refused(std::move(emptied.error()));
    }
    return operations::ItemDone{};
  }

 private:
  state::Backend& backend_;
};

}  // namespace

Outcome<OperationOutcome> delete_items(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history, state::PaneSide side,
                                       const std::string& tab_id, const std::vector<std::string>& file_names) {
  const std::string label = operations::operation_label("Deleting", file_names, "items");
  DeleteStep step(backend, TabSelection{side, tab_id, file_names}, label);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_items(locations_of(step.entries()), false, false, {}, std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> trash_items(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::vector<std::string>& file_names) {
  TrashStep step(backend, TabSelection{side, tab_id, file_names});
  auto errors = change_errors(run_recorded_change(backend, pool, history,
                                                  operations::operation_label("Trashing", file_names, "items"), step,
                                                  operations::ItemCounting::step),
                              step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_items(step.locations(), true, false, {}, std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> trash_paths(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, const std::vector<std::string>& paths) {
  // A relative path would be taken against the program's working folder: a file the user never named.
  for (const std::string& path : paths) {
    std::optional<std::string_view> local = location::local_path_of(path);
    if (local && !location::is_absolute_local_path(*local)) return reject(base::ErrorKind::invalid_input, location::not_absolute_message(*local));
  }
  TrashStep step(backend, paths);
  auto errors = change_errors(run_recorded_change(backend, pool, history,
                                                  operations::count_label("Trashing", paths.size(), "", "items"), step,
                                                  operations::ItemCounting::step),
                              step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_items(step.locations(), true, false, {}, std::move(*errors), backend, pool);
}

Outcome<OperationOutcome> restore_items(state::Backend& backend, runtime::ElasticPool& pool,
                                        operations::OperationHistory& history, state::PaneSide side,
                                        const std::string& tab_id, const std::vector<std::string>& file_names,
                                        vfs::TakenName taken) {
  const std::string label = operations::operation_label("Restoring", file_names, "items");
  RestoreStep step(backend, TabSelection{side, tab_id, file_names}, label, taken);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step,
                                                  operations::ItemCounting::step),
                              step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_change({}, true, true, {}, {}, backend, pool);
}

Outcome<state::StateDelta> empty_trash(state::Backend& backend, runtime::ElasticPool& pool,
                                       operations::OperationHistory& history) {
  EmptyTrashStep step(backend);
  auto errors = change_errors(run_recorded_change(backend, pool, history, "Emptying the Recycle Bin", step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  auto delta = navigation::refresh_changed_folders(backend, pool, {}, true, false);
  if (!delta) return tl::unexpected(std::move(delta.error()));
  return std::move(*delta);
}

}  // namespace commands::files
