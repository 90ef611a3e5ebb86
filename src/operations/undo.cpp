/*
 * Turns finished work into undo entries and later takes those entries back. The capture functions
 * pair each path with a snapshot of what lies there after the operation; `undo_entry` picks the
 * handling by the entry's kind and, except for trashed items, compares that snapshot before
 * changing anything on disk. `gone_sentence` lets a caller drop an entry with nothing left to take
 * back instead of failing on it. No state is kept here between calls: it lives in the entries, and
 * a rename plan that reports errors may rewrite its own.
 */
#include "operations/undo.h"

#include <utility>

#include "vfs/operation_control.h"

namespace operations {

std::vector<UndoGroup> capture_created(const std::shared_ptr<vfs::Vfs>& location, const std::vector<std::string>& paths,
                                       runtime::WorkerPool& pool) {
  // No description of what was written: every path is walked (`capture_written` of an incomplete one).
  return capture_created(location, paths, {}, pool);
}

std::vector<UndoGroup> capture_created(const std::shared_ptr<vfs::Vfs>& location, const std::vector<std::string>& paths,
                                       std::vector<vfs::WrittenTree> written, runtime::WorkerPool& pool) {
  // Pads with empty descriptions, so that `written[index]` below is in range even for the overload
  // that passes none.
  written.resize(paths.size());
  std::vector<UndoGroup> groups;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    // Undoing a creation means trashing it, so a location without a trash gets no entry.
    if (!location->capabilities(path).trash) continue;
    auto snapshot = operations_support::capture_written(location, path, std::move(written[index]), pool);
    if (!snapshot) continue;
    UndoGroup group;
    // Each path gets a group of its own: a group stops at its first failure, so one changed copy
    // does not keep the others from being undone.
    group.push_back(UndoEntry{UndoEntry::Created{std::move(*snapshot), path}});
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<UndoGroup> capture_transferred(const std::shared_ptr<vfs::Vfs>& location,
                                           const std::vector<std::pair<std::string, std::string>>& pairs,
                                           runtime::WorkerPool& pool) {
  std::vector<UndoGroup> groups;
  for (const auto& [source, target] : pairs) {
    // The snapshot is of the target, because that is where `undo_moved` compares it before moving
    // the item back.
    auto snapshot = operations_support::capture_entry(location, target, pool);
    if (!snapshot) continue;
    UndoGroup group;
    group.push_back(UndoEntry{UndoEntry::Moved{std::move(*snapshot), target, source}});
    groups.push_back(std::move(group));
  }
  return groups;
}

void undo_paths_next(const UndoEntry& entry, std::vector<std::string>& paths) {
  if (const auto* renamed = entry.get<UndoEntry::Renamed>()) {
    for (const RenameUndoEntry& step : renamed->steps) {
      paths.push_back(step.current);
      paths.push_back(step.original);
    }
  } else if (const auto* created = entry.get<UndoEntry::Created>()) {
    paths.push_back(created->path);
  } else if (const auto* moved = entry.get<UndoEntry::Moved>()) {
    paths.push_back(moved->destination);
    paths.push_back(moved->origin);
  } else if (const auto* trashed = entry.get<UndoEntry::Trashed>()) {
    paths.push_back(trashed->recovery.path);
  }
}

// Repeats are kept: a location touched by two entries is listed twice.
std::vector<std::string> undo_paths(const UndoRecord& record) {
  std::vector<std::string> paths;
  for (const UndoGroup& group : record.entries) {
    for (const UndoEntry& entry : group) undo_paths_next(entry, paths);
  }
  return paths;
}

namespace {

base::Status undo_created(const UndoEntry::Created& created, const std::shared_ptr<vfs::Vfs>& location,
                          runtime::WorkerPool& pool) {
  // Has to come before the comparison: an item already removed counts as undone and reaches
  // neither the check nor the trash.
  if (!location->exists(created.path)) return {};
  if (auto same = operations_support::verify_unchanged(created.snapshot, location, created.path, pool); !same) return same;
  return location->trash({created.path});
}

base::Status undo_moved(const UndoEntry::Moved& moved, const std::shared_ptr<vfs::Vfs>& location,
                        runtime::WorkerPool& pool) {
  if (auto same = operations_support::verify_unchanged(moved.snapshot, location, moved.destination, pool); !same) return same;
  vfs::OperationControl control;
  return location->move_within(moved.destination, moved.origin, control);
}

/// The messages of `errors` joined by `separator`, under the first one's kind.
base::Error joined(const std::vector<base::Error>& errors, std::string_view separator) {
  // An empty list gives kind `other` with an empty message; `front()` is read only when there is
  // an error.
  base::Error all{errors.empty() ? base::ErrorKind::other : errors.front().kind, {}};
  for (const base::Error& error : errors) {
    // The separator goes in only once there is text: "a" and "b" give "a; b", and an empty first
    // message leaves no leading separator.
    if (!all.message.empty()) all.message += separator;
    all.message += error.message;
  }
  return all;
}

base::Status undo_renamed(UndoEntry::Renamed& renamed, const std::shared_ptr<vfs::Vfs>& location,
                          runtime::WorkerPool& pool, const ApplyRenamePlan& rename_plan) {
  // All steps are checked before the first rename, so a change found in the third step leaves the
  // first two where they are.
  for (const RenameUndoEntry& step : renamed.steps) {
    if (auto same = operations_support::verify_unchanged(step.snapshot, location, step.current, pool); !same) return same;
  }
  // An empty function cannot be called. As this follows the checks, a changed entry is reported as
  // changed rather than as lacking a plan.
  if (!rename_plan) return base::fail(std::string(kNoRenamePlan));
  RenamePlanOutcome outcome = rename_plan(*location, renamed.steps);
  if (outcome.errors.empty()) return {};
  // What stays in the history must describe where each entry is now, or the next attempt would check the
  // wrong paths.
  base::Error error = joined(outcome.errors, "; ");
  // Bounded by both lists: if the plan answers fewer locations than there are steps, the remaining
  // steps keep their recorded path.
  for (std::size_t index = 0; index < renamed.steps.size() && index < outcome.locations.size(); ++index) {
    RenameUndoEntry& step = renamed.steps[index];
    const std::string& now = outcome.locations[index];
    if (now == step.current) continue;
    auto snapshot = operations_support::capture_entry(location, now, pool);
    if (!snapshot) {
      // This error replaces the joined ones. The step at hand and those after it keep their old
      // path and snapshot, while earlier ones are already updated.
      error = std::move(snapshot.error());
      break;
    }
    // Path and snapshot change together, and only after the capture succeeded, so a step never
    // pairs a new path with an old snapshot.
    step.current = now;
    step.snapshot = std::move(*snapshot);
  }
  return base::fail(std::move(error));
}

}  // namespace

base::Status undo_entry(UndoEntry& entry, const std::shared_ptr<vfs::Vfs>& location, runtime::WorkerPool& pool,
                        const ApplyRenamePlan& rename_plan) {
  // Uses `std::get_if` directly because `get` returns a const pointer, and the rename branch may
  // have to update its steps.
  if (auto* renamed = std::get_if<UndoEntry::Renamed>(&entry.value)) {
    return undo_renamed(*renamed, location, pool, rename_plan);
  }
  if (const auto* created = entry.get<UndoEntry::Created>()) return undo_created(*created, location, pool);
  if (const auto* moved = entry.get<UndoEntry::Moved>()) return undo_moved(*moved, location, pool);
  // Only `Trashed` is left at this point. A further alternative added to the variant would end up
  // here and make `std::get` throw, so it needs its own branch above.
  return location->restore_trashed(std::get<UndoEntry::Trashed>(entry.value).recovery);
}

namespace {

std::string quoted_name(vfs::Vfs& location, const std::string& path, std::string_view fallback) {
  auto name = location.file_name(path);
  return "\u201C" + (name ? *name : std::string(fallback)) + "\u201D";
}

}  // namespace

std::optional<std::string> gone_sentence(const UndoEntry& entry, vfs::Vfs& location) {
  if (const auto* trashed = entry.get<UndoEntry::Trashed>()) {
    // The trash's own entry of the item: a restore from the Recycle Bin, a deletion there or another
    // program's restore takes it away. An item under another id may have come in under the same stored
    // name; its restore is refused as a reused identity, never done.
    const vfs::RecycleItem& item = trashed->recovery.item;
    // Without an id there is nothing to look up; the entry is then treated as still present, and
    // the restore gives the answer.
    if (item.id.empty() || location.exists(item.id)) return std::nullopt;
    return quoted_name(location, trashed->recovery.path, item.name) + " is no longer in the Recycle Bin";
  }
  if (const auto* moved = entry.get<UndoEntry::Moved>()) {
    if (location.exists(moved->destination)) return std::nullopt;
    return quoted_name(location, moved->destination, moved->destination) + " is no longer where it was moved to";
  }
  if (const auto* renamed = entry.get<UndoEntry::Renamed>()) {
    // Guards the `front()` below, which needs at least one step.
    if (renamed->steps.empty()) return std::nullopt;
    for (const RenameUndoEntry& step : renamed->steps) {
      // One step still in place is enough to keep the whole entry: with two of three items gone it
      // is not reported as gone.
      if (location.exists(step.current)) return std::nullopt;
    }
    const std::string& first = renamed->steps.front().current;
    return quoted_name(location, first, first) + " is no longer where it was renamed to";
  }
  return std::nullopt;
}

std::vector<base::Status> undo_trashed(const std::vector<const UndoEntry::Trashed*>& entries,
                                       const std::shared_ptr<vfs::Vfs>& location) {
  std::vector<vfs::TrashRecovery> records;
  records.reserve(entries.size());
  // Copied in the order of `entries`, since callers match the answers to their entries by index.
  for (const UndoEntry::Trashed* entry : entries) records.push_back(entry->recovery);
  return location->restore_trashed_many(records);
}

}  // namespace operations
