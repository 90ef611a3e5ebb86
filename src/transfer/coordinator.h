#pragma once
/// The walk of a tree copy, written once for every location: a backend supplies the steps that touch its
/// storage, the coordinator decides the order, the pause points and what happens after a failure.
///
/// The walk is depth first over a last-in, first-out stack of (source, destination) pairs that starts with
/// the one pair given. Before each pair and before each child taken from a listing it holds at a pause
/// point. A folder is created before anything inside it; when its listing ends, its pair joins the list of
/// folders to finish, and once the stack is empty that list is finished from its last pair to its first
/// (each after a pause point), so every folder is finished after everything below it was written,
/// innermost first and the top folder last. Links are copied as links and never entered. A folder whose
/// source or destination path is longer than `vfs::walk::kWalkPathBound` is not made: the walk ends with
/// kind `limit` there (`vfs::walk::check_walk_path`), as a source that lists a folder inside itself would
/// otherwise go on for ever. The first error
/// ends the walk; when something had been created by then, the steps' removal of the destination runs, and
/// when that fails too the error becomes "{error}; partial output may remain at {destination}: {removal
/// error}" (kind other), the destination as `describe_destination` names it.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "vfs/operation_control.h"

namespace transfer {

/// A source and the destination it is copied to, as the steps name them: full paths, or (for steps that
/// reach every entry from an open folder, as the local disk's do) paths relative to that folder. The walk
/// never reads them; children come from `list_children`.
struct CopyPair {
  std::string source;
  std::string destination;
};

enum class CopyEntryKind { file, folder, link };

/// What `inspect` tells of a source entry: the name shown as the operation's current item, and its kind.
struct InspectedEntry {
  std::string display_name;
  CopyEntryKind kind = CopyEntryKind::file;
};

/// The children of a source folder as pairs, in the order the storage lists them.
class CopyChildren {
 public:
  virtual ~CopyChildren() = default;
  /// The next pair, none at the end, or the listing's error.
  virtual base::Result<std::optional<CopyPair>> next() = 0;
};

/// The steps a location supplies. Each runs to its end before the walk goes on.
class CopySteps {
 public:
  virtual ~CopySteps() = default;
  /// The kind of the source entry, links not followed.
  virtual base::Result<InspectedEntry> inspect(const std::string& source) = 0;
  /// Copies the link itself.
  virtual base::Status copy_link(const CopyPair& pair) = 0;
  /// Creates the destination folder, new.
  virtual base::Status create_folder(const std::string& destination) = 0;
  /// Starts the listing of the source folder's children.
  virtual base::Result<std::unique_ptr<CopyChildren>> list_children(const CopyPair& pair) = 0;
  /// Copies one file. Sets `created` once the file is complete at the destination; a failed file step
  /// removes what it wrote itself.
  virtual base::Status copy_file(const CopyPair& pair, bool& created) = 0;
  /// Gives the destination folder what the source folder carries (its attributes, mode and times).
  virtual base::Status finish_folder(const CopyPair& pair) = 0;
  /// Removes the whole destination after a failed walk.
  virtual base::Status remove_output(const std::string& destination) = 0;
  /// How messages name the destination root. Default: the path as it is.
  virtual std::string describe_destination(const std::string& destination) const { return destination; }
};

/// Runs the walk for `root` under `control`; success or the walk's error as described above (a cancel is
/// kind `cancelled`, "cancelled", unless the removal after it failed).
base::Status run_copy_walk(CopySteps& steps, vfs::OperationControl& control, const CopyPair& root);

}  // namespace transfer
