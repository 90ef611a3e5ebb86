#include "operations/undo.h"

#include <utility>

namespace operations {

std::vector<UndoGroup> capture_created(const std::shared_ptr<vfs::Vfs>& location, const std::vector<std::string>& paths,
                                       runtime::WorkerPool& pool) {
  std::vector<UndoGroup> groups;
  for (const std::string& path : paths) {
    if (!location->capabilities(path).trash) continue;
    auto snapshot = capture_entry(location, path, pool);
    if (!snapshot) continue;
    UndoGroup group;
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
    auto snapshot = capture_entry(location, target, pool);
    if (!snapshot) continue;
    UndoGroup group;
    group.push_back(UndoEntry{UndoEntry::Moved{std::move(*snapshot), target, source}});
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace operations
