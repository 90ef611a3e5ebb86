#pragma once
/// Making one archive out of a list of entries of any location: the scan turns the sources into the ordered
/// member list (folder sources walked to the bottom, links never followed), holds it to the member limit
/// and the name rules and raises the operation's totals; nothing is written before the list is complete and
/// valid. Then the target's folder is noted in the journal, and the archive is staged beside the target
/// (`operations_support::kArchivePrefix`, `os::temporary_name`): as a hidden file beneath the folder's descriptor
/// when the caller opened one, published relative to it without replacing; on another location as a copy
/// writes a file there: through its writer for transfers, under a hidden name in the target's folder as
/// checked once (its canonical path), renamed onto the target there without replacing once the folder is
/// confirmed the one checked (or, where files appear only once complete, at the target itself). What is
/// staged is removed whatever happened; nothing partial ever carries the target's name.
///
/// The caller holds the operation's write slot for the whole call. The call runs in the command task and
/// calls the location's blocking operations directly; only the walk of a folder lists several folders at
/// once, on `pool`.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "operations_support/staging.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records.h"
#include "vfs/vfs.h"

namespace archive {

/// The formats an archive can be made in, compared byte for byte.
inline constexpr std::array<std::string_view, 3> FORMATS = {"zip", "tar", "tar.gz"};
/// The most members one archive holds.
inline constexpr std::size_t ENTRY_LIMIT = 100'000;

/// True when `name` may be a member name: no "\", no empty, "." or ".." piece between "/"s, no character
/// below U+0020 or from U+007F to U+009F, valid UTF-8 without U+FFFD (the stand-in for a name that is not
/// UTF-8 on disk).
bool check_member_name(std::string_view name);

/// What the archive to make is.
struct ArchiveRequest {
  std::vector<vfs::FileMeta> sources;  ///< in the selection's order
  std::string target;                  ///< the archive's location; it must not exist when the writer renames
  std::string format;                  ///< one of `FORMATS`
  /// Present: ZIP encryption. Held by the caller, never copied here, logged or put into a message.
  std::optional<std::string_view> password;
  /// Where the target's folder is noted before anything is staged in it; none: not noted.
  operations_support::StagingJournal* journal = nullptr;
  /// The target's folder on this computer, opened once by the caller (its system path for messages and the
  /// journal beside it): the archive is then staged as a hidden file beneath that descriptor and published
  /// relative to it, so a folder traded for a link after the caller opened it leads nowhere else. Not
  /// open (-1): a location elsewhere, written through its own calls; where a hidden file is staged there,
  /// every call names the target's folder by its path after the check (`vfs::StagedFolder`).
  int destination = -1;
  std::string destination_path = {};
  /// The target's location makes a file appear only once its writer is shut down, which a location in
  /// front of several (the router) cannot tell of itself: the archive is then written at the target.
  bool target_appears_whole = false;
};

/// A made archive, and what remains staged when only its removal failed.
struct Built {
  std::optional<operations_support::StagingLeft> left;
};

/// Builds the archive. Succeeds with what remains staged when only its removal failed; otherwise fails with
/// the first error of the scan, the staging or the writer (a target that exists: "“{name}” already exists"
/// before anything is written), beside what remains staged when its removal failed too. `control` is
/// raised by `items` (members) and `total` (bytes of the files) once the list is valid.
tl::expected<Built, operations_support::StagedFailure> build_archive(const std::shared_ptr<vfs::Vfs>& location,
                                                       const ArchiveRequest& request,
                                                       const std::shared_ptr<vfs::OperationControl>& control,
                                                       runtime::WorkerPool& pool);

}  // namespace archive
