/*
 * Decides whether a rename target is occupied, asking for a folder listing only when the target
 * exists and matches a source in lower case but not exactly.
 */
#include "batch/taken.h"

#include "os/text_case.h"

namespace batch {

RenameSources::RenameSources(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    exact_.insert(path);
    lowered_.insert(os::lower_case(path));
  }
}

bool target_is_taken(const std::string& target, const RenameSources& sources, FolderNames& listings,
                     vfs::Vfs& location) {
  if (sources.contains(target)) return false;
  if (!location.exists(target)) return false;
  if (!sources.contains_lower_case(os::lower_case(target))) return true;
  auto parent = location.parent(target);
  auto name = location.file_name(target);
  if (!parent || !*parent || !name) return true;
  auto listed = listings.find(**parent);
  if (listed == listings.end()) {
    auto entries = location.list_dir(**parent);
    if (!entries) return true;
    std::unordered_set<std::string> names;
    for (const vfs::FileMeta& entry : *entries) names.insert(entry.name);
    listed = listings.emplace(**parent, std::move(names)).first;
  }
  // Renaming a.txt to A.txt where letter case is ignored: the target exists, but the listing holds
  // only a.txt, so it is free. If A.txt is listed too, it is taken.
  return listed->second.contains(*name);
}

}  // namespace batch
