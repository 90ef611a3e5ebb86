#pragma once
/// The local copy and its step for one file, shared by the local location's copy, move and create.
/// Paths here are system paths (raw bytes, absolute), except where a function says it takes shown paths.

#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "vfs/operation_control.h"

namespace localfs::detail {

/// The folder and the last name of a system path; none for "/" (it has no name).
std::optional<std::pair<std::string, std::string>> split_parent(const std::string& system);

/// `folder` + "/" + `name`, without doubling the slash of "/".
std::string join_raw(const std::string& folder, const std::string& name);

/// The fidelity copy of one regular file to a new file: refuses, before anything is written, what the
/// destination's volume cannot hold (encryption, compression, `user.*` attributes unless
/// `allow_without_streams`); copies the data (clone, kernel copy or read/write, holes kept) with a pause
/// point before each chunk and each chunk counted into `control`; then the attributes, the mode (without
/// set-user-ID and set-group-ID) and the access and modification times; then verifies that the source did
/// not change and that the copy holds every byte and attribute. On failure the new file is removed (only
/// while its name still holds it) and `created` stays as it was; on success `created` is set. Errors carry
/// the step's own text (a system error text or one of the refusals), the caller names the items.
base::Status copy_local_file(bool allow_without_streams, const std::string& source, const std::string& destination,
                             vfs::OperationControl& control, bool& created);

/// The local tree copy of the shown paths `source` to `destination`: refuses an existing destination
/// ("{destination} already exists"), a missing source ("cannot read {source}: {}") and a folder put inside
/// itself ("cannot put {source} inside itself") before anything is written; then the shared copy walk with
/// the local steps. A failure removes what was written and answers "cancelled" or "cannot copy {source} to
/// {destination}: {step's text}".
base::Status copy_tree(const std::string& source, const std::string& destination, vfs::OperationControl& control,
                       bool allow_without_streams);

}  // namespace localfs::detail
