#pragma once
/// The local copy, shared by the local location's copy, move, merge and create. Paths here are system paths
/// (raw bytes, absolute), except where a function says it takes shown paths.
///
/// The folder a copy reads from is opened once by its path, links followed: the pane shows it. The folder it
/// writes into is opened once from the root following no link at any component (`os::open_folder_from_root`):
/// the window resolves a destination's links where the user chooses it, so a link on that path is refused
/// with `os::replaced_by_link`. Everything below either folder is reached from its descriptor without
/// following a link (`os::open_folder_beneath`), so a folder swapped for a link while the copy runs is
/// refused and never read from or written into.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/files.h"
#include "vfs/interface_records.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace localfs::detail {

/// The error of a failed system call inside a copy step: the system's text alone, the caller names the items.
base::Error system_error(int code);

/// The permission bits a copy gives its copy of an item of `mode`: a copy never creates a privileged program
/// as a side effect, so set-user-ID and set-group-ID are dropped.
std::uint32_t copied_mode(std::uint32_t mode);

/// The folder and the last name of a system path; none for "/" (it has no name).
std::optional<std::pair<std::string, std::string>> split_parent(const std::string& system);

/// `folder` + "/" + `name`, without doubling the slash of "/".
std::string join_raw(const std::string& folder, const std::string& name);

/// What a move's snapshot records of one entry: its identity, and for anything but a folder its kind, size
/// and modification time. A folder is known by identity alone (its own times change as entries go); an
/// entry added to it shows up as a path the snapshot does not hold.
std::string snapshot_tag(const os::FileStatus& status);

/// One entry of a move's snapshot at `relative`: its tag, its identity and its size (0 for a folder).
vfs::SourceSnapshot snapshot_entry(std::string relative, const os::FileStatus& status);

/// The folders a copy acts in, as shown paths: `source` and `destination` must lie strictly inside them.
/// Links in the source folder's own path are followed, in the destination folder's none; between them and
/// the items nothing is followed.
struct CopyBounds {
  std::string source_folder;
  std::string destination_folder;
};

/// The local tree copy of the shown paths `source` to `destination`. The folders the copy acts in are
/// `bounds` when given, else the folders holding `source` and `destination`; see the header's rule.
/// Refuses an existing destination ("{destination} already exists"), a missing source ("cannot read
/// {source}: {}") and a folder put inside itself ("cannot put {source} inside itself") before anything is
/// written. The copy is built under a hidden name of `os::temporary_name(operations_support::kTransferPrefix)`
/// (the transfers' own prefix, which the start-up recovery knows) beside the destination, its folders
/// owner-only until their contents are done, every entry reached by descriptor and checked to be the item
/// that was looked at (a swapped one fails the copy: "... changed during copying"); once complete it takes
/// its final name with the rename that never replaces. Nothing ever shows under the final name before it
/// is whole, so a killed copy leaves only the hidden name. A failure removes
/// what was written and answers "cancelled" or "cannot copy {source} to {destination}: {step's text}".
/// With `seen`, every source entry copied is recorded as `record_tree` would record it (paths relative to
/// `source`, "" for itself), so a move can prove it copied exactly what its snapshot holds.
base::Status copy_tree(const std::string& source, const std::string& destination, vfs::OperationControl& control,
                       bool allow_without_streams, const CopyBounds* bounds = nullptr,
                       std::vector<vfs::SourceSnapshot>* seen = nullptr);

/// The writer of a copy from another location to the shown path `request.target` (`vfs/tree_writer.h`), as
/// the header's rule writes: the target's folder is opened once from the root following no link (a link on
/// its path refused with `os::replaced_by_link`), everything below it reached from that descriptor without
/// following a link, each folder proven to be the one the writer created, so that a folder of the copy traded
/// for a link or another folder meanwhile fails with "cannot write {item}: it was replaced by another item
/// since it was listed" and nothing is written through it. A tree with a hidden name is built under
/// `location`'s join of the target's folder and that name. Fails with "{target} has no folder" (kind
/// `invalid_input`), "{target} already exists" (kind `already_exists`), "cannot check {target}: {}", and
/// the refusals of the look-alike check and of the folder's opening.
base::Result<std::unique_ptr<vfs::TreeWriter>> open_tree_writer(const vfs::Vfs& location,
                                                                const vfs::TreeWriterRequest& request);

/// Records `name` in `folder_fd` (relative path `relative`) and, for a folder that is no mount below the
/// recorded item ("" may be a mount's top), everything below it, each folder entered by descriptor after it proved to be the folder looked at. Returns 0 or the
/// errno (`os::kNotSameItem` for a folder swapped meanwhile).
int record_tree(int folder_fd, const std::string& name, const std::string& relative,
                std::vector<vfs::SourceSnapshot>& out);

}  // namespace localfs::detail
