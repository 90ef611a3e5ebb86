#include "operations/removal_steps.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "location/location.h"
#include "operations/undo.h"
#include "vfs/recycle_bin_fs.h"

namespace operations {
namespace {

/// The bin's location of the trashed item `id`, as its tab lists it.
std::string bin_location(std::string_view id) { return "recycle-bin://" + vfs::recycle_item_path(id); }

}  // namespace

DeleteStep::DeleteStep(ChangeServices services, base::Result<SelectedEntries> selection, std::string label)
    : services_(std::move(services)), selection_(std::move(selection)), label_(std::move(label)) {}

base::Result<std::vector<vfs::FileMeta>> DeleteStep::plan(RunningOperation&, OperationOutputs&,
                                                          const std::vector<vfs::FileMeta>&) {
  if (!selection_) return base::fail(selection_.error());
  const vfs::Vfs& locations = *services_.locations;
  describe(label_, selection_->location, parents_of(locations, selection_->entries));
  // Every entry is tested before the first is deleted, so a refusal leaves everything in place.
  for (const vfs::FileMeta& entry : selection_->entries) {
    if (base::Status writable = require_write(locations, entry.path); !writable) return base::fail(writable.error());
  }
  entries_ = std::move(selection_->entries);
  return entries_;
}

ItemOutcome DeleteStep::run_item(RunningOperation&, std::size_t, const vfs::FileMeta& entry) {
  // Only a real folder goes with its contents: a link to a folder is removed as a link, so no location can
  // empty the link's target.
  const auto folders =
      entry.is_dir && !entry.is_symlink ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
  if (base::Status deleted = services_.locations->delete_listed(entry, folders); !deleted) {
    return ItemFailed{std::move(deleted.error()), std::nullopt};
  }
  return ItemDone{};
}

TrashStep::TrashStep(ChangeServices services, std::vector<std::string> locations)
    : services_(std::move(services)), locations_(std::move(locations)) {}

TrashStep::TrashStep(ChangeServices services, base::Result<std::vector<vfs::FileMeta>> listed,
                     WithoutTrash without_trash)
    : services_(std::move(services)), listed_(std::move(listed)), without_trash_(without_trash) {}

base::Result<std::vector<vfs::FileMeta>> TrashStep::plan(RunningOperation& running, OperationOutputs& outputs,
                                                         const std::vector<vfs::FileMeta>& sources) {
  if (listed_) {
    if (!*listed_) return base::fail(listed_->error());
    locations_ = locations_of(**listed_);
  }
  // A relative path would be taken against the program's working folder: a file the user never named.
  for (const std::string& location : locations_) {
    std::optional<std::string_view> local = location::local_path_of(location);
    if (local && !location::is_absolute_local_path(*local)) {
      return base::fail(base::ErrorKind::invalid_input, location::not_absolute_message(*local));
    }
  }
  const vfs::Vfs& locations = *services_.locations;
  std::vector<std::string> parents;
  for (const std::string& location : locations_) {
    auto parent = locations.breadcrumb_parent(location);
    if (parent && std::find(parents.begin(), parents.end(), *parent) == parents.end()) parents.push_back(*parent);
  }
  // A location without a name (a root) is refused before anything moves.
  for (const std::string& location : locations_) {
    if (auto name = locations.file_name(location); !name) return base::fail(std::move(name.error()));
  }
  describe(count_label("Trashing", locations_.size(),
                       locations_.size() == 1 ? locations.file_name(locations_.front()).value_or("") : "", "items"),
           parents.size() == 1 ? parents.front() : std::string(), parents);
  return ChangeStep::plan(running, outputs, sources);
}

ItemOutcome TrashStep::run_item(RunningOperation& running, std::size_t, const vfs::FileMeta&) {
  vfs::Vfs& locations = *services_.locations;
  std::vector<vfs::TrashRecovery> records;
  std::vector<base::Error> errors;
  std::uint64_t done = 0;
  const bool every_one_has_trash = std::all_of(locations_.begin(), locations_.end(), [&locations](const std::string& location) {
    return locations.capabilities(location).trash;
  });
  if (!every_one_has_trash) {
    errors.push_back({base::ErrorKind::unsupported, std::string(kNoTrash)});
  } else if (!locations_.empty()) {
    // The first location chooses for all: a recoverable trash with records, or the location's own.
    if (locations.capabilities(locations_.front()).restore_trash) {
      vfs::TrashOutcome outcome =
          listed_ ? locations.trash_listed_many(**listed_) : locations.trash_recoverable_many(locations_);
      records = std::move(outcome.records);
      for (base::Error& failure : outcome.failures) errors.push_back(std::move(failure));
      done = records.size();
    } else if (base::Status trashed = locations.trash(locations_); !trashed) {
      errors.push_back(std::move(trashed.error()));
    } else {
      done = locations_.size();
    }
  }

  if (without_trash_ == WithoutTrash::asks && done == 0 && !errors.empty() && errors.size() == locations_.size() &&
      std::all_of(errors.begin(), errors.end(),
                  [](const base::Error& error) { return error.kind == base::ErrorKind::unsupported; })) {
    // Nothing moved, and no trash takes any of the items: the person is asked whether to delete them for
    // good, and that delete is what the history keeps.
    ItemErrors asked;
    for (const base::Error& error : errors) asked.push(error);
    question_ = std::move(asked);
    RunRefused refusal = refused(std::move(errors.front()));
    refusal.asks = true;
    return refusal;
  }

  // The label counts what moved, which is what the record undoes: only recoverable moves are recorded.
  std::string label;
  if (records.size() == 1) {
    const std::string& moved = records.front().path;
    label = "Move " + curly_quoted(locations.file_name(moved).value_or(moved)) + " to the Recycle Bin";
  } else {
    label = "Move " + std::to_string(records.size()) + " items to the Recycle Bin";
  }
  std::vector<UndoGroup> groups;
  for (vfs::TrashRecovery& record : records) {
    groups.push_back(UndoGroup{UndoEntry{UndoEntry::Trashed{std::move(record)}}});
  }
  if (!groups.empty() && services_.push_undo) services_.push_undo(std::move(label), std::move(groups));
  running.control().processed.store(done);
  return done_with_errors(std::move(errors));
}

RestoreStep::RestoreStep(ChangeServices services, base::Result<SelectedEntries> selection, std::string label,
                         vfs::TakenName taken)
    : services_(std::move(services)), selection_(std::move(selection)), label_(std::move(label)), taken_(taken) {}

base::Result<std::vector<vfs::FileMeta>> RestoreStep::plan(RunningOperation& running, OperationOutputs& outputs,
                                                           const std::vector<vfs::FileMeta>& sources) {
  if (!selection_) return base::fail(selection_.error());
  describe(label_, selection_->location, {selection_->location});
  locations_ = locations_of(selection_->entries);
  return ChangeStep::plan(running, outputs, sources);
}

ItemOutcome RestoreStep::run_item(RunningOperation& running, std::size_t, const vfs::FileMeta&) {
  base::Status restored = services_.locations->restore_from_trash_with(locations_, taken_);
  if (!restored && taken_ == vfs::TakenName::refuse && restored.error().kind == base::ErrorKind::already_exists) {
    // A taken name is found before anything moves: the person chooses, and the restore that follows the
    // answer is the one recorded.
    RunRefused asked = refused(std::move(restored.error()));
    asked.asks = true;
    return asked;
  }
  // What left the bin was restored, whatever the answer: a restore that stops part way keeps what it put
  // back, and a skipped item stays. The steps that trashed the restored items can never be undone now.
  const std::vector<std::string> back = left_the_bin(restored && taken_ != vfs::TakenName::skip);
  running.control().processed.store(back.size());
  if (restored) running.control().skipped.store(locations_.size() - back.size());
  if (services_.drop_undo) {
    services_.drop_undo([&back](const UndoEntry& entry) {
      const auto* trashed = entry.get<UndoEntry::Trashed>();
      return trashed != nullptr && !trashed->recovery.item.id.empty() &&
             std::find(back.begin(), back.end(), bin_location(trashed->recovery.item.id)) != back.end();
    });
  }
  if (!restored) return refused(std::move(restored.error()));
  return ItemDone{};
}

std::vector<std::string> RestoreStep::left_the_bin(bool all_went) const {
  auto listed = services_.locations->list_dir("recycle-bin:///");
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

ItemOutcome EmptyTrashStep::run_item(RunningOperation&, std::size_t, const vfs::FileMeta&) {
  if (base::Status emptied = services_.locations->empty_trash(); !emptied) return refused(std::move(emptied.error()));
  return ItemDone{};
}

}  // namespace operations
