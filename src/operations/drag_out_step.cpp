/*
 * Moves the originals of a drag to the trash after checking them against their snapshots. It first
 * checks every original, then whether each location can restore from its trash, and only then
 * trashes the remaining ones in a single call. The first two passes change nothing, so a refusal
 * from either leaves the originals where they were.
 */
#include "operations/drag_out_step.h"

#include <utility>

#include "operations/run.h"
#include "operations/undo.h"

namespace operations {

namespace {

/// Whether the original at `path` is gone from its folder: the target of a move took it away itself.
bool original_gone(vfs::Vfs& locations, const std::string& path) {
  // Only a lookup that succeeded and found no entry counts as gone; a lookup that failed answers
  // false.
  auto now = locations.try_stat(path);
  return now && !now->has_value();
}

}  // namespace

std::string drag_undo_label(const vfs::Vfs& locations, const std::vector<vfs::TrashRecovery>& records) {
  const std::string only = records.size() == 1 ? locations.file_name(records.front().path).value_or("") : "";
  return count_label("Drag", records.size(), only, "items") + " out";
}

TrashOriginalsStep::TrashOriginalsStep(ChangeServices services, std::vector<DraggedOriginal> originals)
    : services_(std::move(services)), originals_(std::move(originals)) {}

ItemOutcome TrashOriginalsStep::run_item(RunningOperation& running, std::size_t, const vfs::FileMeta&) {
  vfs::Vfs& locations = *services_.locations;
  std::vector<vfs::FileMeta> in_place;
  for (const DraggedOriginal& original : originals_) {
    auto same = operations_support::verify_unchanged(original.snapshot, services_.locations, original.path, *services_.pool);
    if (same) {
      in_place.push_back(original.snapshot.meta);
      continue;
    }
    // The error kind alone does not settle it: a second lookup must confirm that the original
    // itself is gone before it is skipped.
    if (same.error().kind == base::ErrorKind::not_found && original_gone(locations, original.path)) continue;
    return refused(std::move(same.error()));
  }
  // The target took every original away, so there is nothing to trash or to undo.
  if (in_place.empty()) return ItemDone{};
  for (const vfs::FileMeta& entry : in_place) {
    if (!locations.capabilities(entry.path).restore_trash) {
      return refused(
          base::Error{base::ErrorKind::unsupported, std::string(kOriginalNotRemoved) + std::string(kNoTrashToKeep)});
    }
  }
  vfs::TrashOutcome trashed = locations.trash_listed_many(in_place);
  std::vector<UndoGroup> groups;
  // The label reads the records, so it is built before the loop moves them out.
  std::string undo_label = drag_undo_label(locations, trashed.records);
  for (vfs::TrashRecovery& record : trashed.records) {
    groups.push_back(UndoGroup{UndoEntry{UndoEntry::Trashed{std::move(record)}}});
  }
  running.control().processed.store(groups.size());
  services_.push_undo(std::move(undo_label), std::move(groups));
  if (trashed.failures.empty()) return ItemDone{};
  // Only the first failure is reported, with its kind kept and its message prefixed.
  base::Error error = std::move(trashed.failures.front());
  error.message = std::string(kOriginalNotRemoved) + error.message;
  return done_with_errors({std::move(error)});
}

}  // namespace operations
