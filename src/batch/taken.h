#pragma once
/// Whether creating a target by a rename would clash with an item that exists already.

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vfs/vfs.h"

namespace batch {

/// The locations a batch renames, exactly and in Unicode lower case.
class RenameSources {
 public:
  explicit RenameSources(const std::vector<std::string>& paths);
  bool contains(const std::string& path) const { return exact_.contains(path); }
  bool contains_lower_case(const std::string& lowered) const { return lowered_.contains(lowered); }

 private:
  std::unordered_set<std::string> exact_;
  std::unordered_set<std::string> lowered_;
};

/// The names listed in each folder looked at so far, by the folder's location; each folder is listed at most
/// once per run.
using FolderNames = std::unordered_map<std::string, std::unordered_set<std::string>>;

/// True when renaming an item to `target` would clash with an existing item. A target among the sources is
/// free (its item moves away first), so is one that does not exist. An existing target that equals a source
/// only in letter case may be that source seen through a case-insensitive file system: it is taken exactly
/// when its folder lists an entry of exactly the target's name. A failed parent, name or listing lookup
/// counts as taken.
bool target_is_taken(const std::string& target, const RenameSources& sources, FolderNames& listings,
                     vfs::Vfs& location);

}  // namespace batch
