#pragma once
/// The hidden files and folder trees that an operation killed mid-way left beside its target (the names of
/// `operations_support::kStagingPrefixes`: a copy's, an archive's, an extraction's ...), and their removal. A name of that form carries the writing process's id, so an item whose writer
/// still runs is never touched; every function here blocks.

#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.h"
#include "vfs/vfs.h"

namespace transfer {

/// Where the writers of a folder's hidden files may run.
enum class Writers {
  this_machine,  ///< a local folder: a writer that no longer runs here is gone
  anywhere,      ///< a server's folder that copies of other machines may be writing into as well
};

/// How long a hidden file or folder tree on a server must have stayed unchanged before it counts as left
/// behind: a process id names a process of this machine only, and a copy of another machine keeps its file
/// changing, and the folder it builds a tree in refreshed (at least once a minute).
inline constexpr std::chrono::minutes kServerLeftoverAge{10};

/// Removes the hidden copy files and folder trees in `folder` whose writing process no longer runs, and, for
/// `anywhere`, in which nothing has changed for `kServerLeftoverAge` (the folder itself and every entry in
/// its tree, read to a bounded depth and size: a tree beyond them stays), each folder with everything inside
/// it, through the location's `delete_entry` (which never follows a link). Links are never removed.
/// Answers how many were removed (a folder counts once); a listing failure is the result, an item that
/// cannot be removed is left and not counted.
base::Result<std::size_t> remove_leftovers(vfs::Vfs& location, const std::string& folder, Writers writers);

/// `remove_leftovers` once per process for each folder named by `key` (the location's root prefix and the
/// folder): the next copy into the same folder does not list it again. Failures are dropped: a folder that
/// cannot be listed is no reason to refuse a copy into it.
void remove_leftovers_once(vfs::Vfs& location, const std::string& key, const std::string& folder, Writers writers);

}  // namespace transfer
