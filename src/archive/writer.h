#pragma once
/// Writing one archive from a finished member list: the bytes stream into a fresh payload file, strictly
/// forward, through any location's write stream; then every source is compared with what the scan saw, and
/// only then does the payload move onto the target, by a rename that never replaces anything. The target
/// therefore never holds a partial archive. The writer runs in its command task and calls the location's
/// blocking operations directly.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_formats/tar_writer.h"
#include "base/result.h"
#include "operations_support/snapshot.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/streams.h"
#include "vfs/vfs.h"

namespace archive {

using archive_formats::archive::ArchiveEntry;

/// Writes every member as ZIP into `output`, sources read through `location`, then the central directory,
/// and shuts `output` down. Files are Deflate level 6, folders and links stored; a password encrypts every
/// file and link member (WinZip AES-256, AE-2). A folder without a mode gets 0o755. A member whose scanned
/// size is at least 0xFFFFFFFF bytes carries ZIP64 sizes. Raises `done` by the source bytes read and
/// `processed` by one per member; sizes are not compared here (the comparison after writing catches a
/// change).
base::Status write_zip(vfs::Vfs& location, const std::vector<ArchiveEntry>& members, vfs::ByteWriter& output,
                       std::optional<std::string_view> password, vfs::OperationControl& control);

/// What `write_archive` needs besides the members.
struct ArchiveWrite {
  std::string target;   ///< where the finished archive appears; never replaced
  std::string payload;  ///< a fresh file location that receives the bytes
  std::string format;   ///< "zip", "tar" or "tar.gz"
  std::optional<std::string_view> password;  ///< held by the caller; the ZIP writer keeps its own cleared copy
  std::vector<operations_support::EntrySnapshot> snapshots;  ///< the folder sources with their trees, in source order
};

/// Writes the archive in the request's format into `output` (shut down at the end), passes a pause point,
/// compares every file and link member (by its scanned metadata) and then every folder snapshot with what
/// is there now, and only then calls `place`, which puts the written bytes at the target without replacing
/// anything. Any failure ends the call with its message and what was written is left as it is, for the
/// caller to remove with its staging.
base::Status write_archive_into(const std::shared_ptr<vfs::Vfs>& location, const ArchiveWrite& request,
                                const std::vector<ArchiveEntry>& members, std::unique_ptr<vfs::ByteWriter> output,
                                vfs::OperationControl& control, runtime::WorkerPool& pool,
                                const std::function<base::Status()>& place);

/// `write_archive_into` a payload file opened through the location, renamed onto the target at the end.
base::Status write_archive(const std::shared_ptr<vfs::Vfs>& location, const ArchiveWrite& request,
                           const std::vector<ArchiveEntry>& members, vfs::OperationControl& control,
                           runtime::WorkerPool& pool);

}  // namespace archive
