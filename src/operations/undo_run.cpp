#include "operations/undo_run.h"

#include <utility>

namespace operations {

UndoneGroups undo_groups(std::vector<UndoGroup> groups, const std::shared_ptr<vfs::Vfs>& location,
                         runtime::WorkerPool& pool, const ApplyRenamePlan& rename_plan) {
  UndoneGroups undone;
  for (auto group = groups.rbegin(); group != groups.rend();) {
    std::vector<const UndoEntry::Trashed*> trashed;
    for (auto next = group; next != groups.rend() && next->size() == 1; ++next) {
      const auto* entry = next->front().get<UndoEntry::Trashed>();
      if (entry == nullptr) break;
      trashed.push_back(entry);
    }
    if (trashed.size() > 1) {
      const std::vector<base::Status> restored = undo_trashed(trashed, location);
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
    }
    ++group;
  }
  std::erase_if(groups, [](const UndoGroup& group) { return group.empty(); });
  undone.left = std::move(groups);
  return undone;
}

}  // namespace operations
