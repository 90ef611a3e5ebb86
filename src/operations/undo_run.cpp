/*
 * Undoes a list of groups from last to first and reports what was done, what failed, what had
 * already gone and what is left. Entries leave the front of their group as they are undone or
 * found gone, so whatever remains is what a later attempt can take up. Neighbouring groups of one
 * trashed item are restored in a single call.
 */
#include "operations/undo_run.h"

#include <utility>

namespace operations {

UndoneGroups undo_groups(std::vector<UndoGroup> groups, const std::shared_ptr<vfs::Vfs>& location,
                         runtime::WorkerPool& pool, const ApplyRenamePlan& rename_plan) {
  UndoneGroups undone;
  // Strips gone entries off the front until one is still there; they count neither as done nor as
  // errors.
  const auto take_gone = [&](UndoGroup& group) {
    while (!group.empty()) {
      std::optional<std::string> gone = gone_sentence(group.front(), *location);
      if (!gone) return;
      if (group.front().get<UndoEntry::Trashed>() != nullptr) ++undone.gone_from_bin;
      undone.gone.push_back(std::move(*gone));
      group.pop_front();
    }
  };
  for (auto group = groups.rbegin(); group != groups.rend();) {
    take_gone(*group);
    if (group->empty()) {
      ++group;
      continue;
    }
    std::vector<const UndoEntry::Trashed*> trashed;
    // Starts at the current group, already cleared by `take_gone`, and collects its neighbours
    // while each holds exactly one trashed entry.
    for (auto next = group; next != groups.rend() && next->size() == 1; ++next) {
      // Only the items still in the bin are restored together; the run ends at one that left it, which
      // the next turn of the loop takes off.
      if (next != group && gone_sentence(next->front(), *location)) break;
      const auto* entry = next->front().get<UndoEntry::Trashed>();
      if (entry == nullptr) break;
      trashed.push_back(entry);
    }
    if (trashed.size() > 1) {
      const std::vector<base::Status> restored = undo_trashed(trashed, location);
      // `index` and `group` advance together, also on `continue`, because the pointers came from
      // consecutive groups. A failed item stays in its group.
      for (std::size_t index = 0; index < trashed.size(); ++index, ++group) {
        if (!restored[index]) {
          undone.errors.push_back(restored[index].error());
          continue;
        }
        ++undone.done;
        group->pop_front();
      }
      continue;
    }
    while (!group->empty()) {
      auto entry_undone = undo_entry(group->front(), location, pool, rename_plan);
      if (!entry_undone) {
        undone.errors.push_back(std::move(entry_undone.error()));
        break;
      }
      ++undone.done;
      group->pop_front();
      // The next entry may have gone too; taking it off here keeps it from ending the group as an
      // error.
      take_gone(*group);
    }
    ++group;
  }
  std::erase_if(groups, [](const UndoGroup& group) { return group.empty(); });
  undone.left = std::move(groups);
  return undone;
}

std::optional<std::string> gone_summary(const UndoneGroups& undone) {
  if (undone.gone.empty()) return std::nullopt;
  if (undone.gone.size() == 1) return undone.gone.front();
  const std::string count = std::to_string(undone.gone.size());
  // With three gone, all from the bin, this gives "3 items are no longer in the Recycle Bin"; if
  // only two were, the general sentence is used.
  if (undone.gone_from_bin == undone.gone.size()) return count + " items are no longer in the Recycle Bin";
  return count + " items are no longer where this step would take them from";
}

}  // namespace operations
