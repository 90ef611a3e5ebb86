#pragma once
/// Files read and written whole: the one reader (settings, records, /proc and /sys files) and the one
/// writer. Writes are never seen half done: the bytes go to a fresh temporary sibling, are synced, and the
/// sibling is renamed into place; the folder is synced afterwards so the new name survives a crash. A failed
/// write removes its temporary file; the temporary of a writer killed mid-write carries that writer's process
/// id, so a later run can tell it from a write in progress and remove it.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "os/files.h"

namespace os {

/// What the new file does when the target exists.
enum class AtomicWriteMode {
  replace,        ///< takes the target's place
  keep_existing,  ///< is dropped: an existing target, a dangling link included, wins and the write succeeds
};

/// The prefix of the writer's temporary names, "{prefix}{pid}-{ns}-{n}" as os::temporary_name makes them.
inline constexpr std::string_view kWholeFileTemporaryPrefix = ".plovik-write-";

/// Why an atomic write failed: the errno, and the temporary file's path when the failure came while
/// writing into it (empty otherwise).
struct AtomicWriteFailure {
  int error = 0;
  std::string temporary_path;
};

/// Writes `bytes` as the file `name` in the absolute folder `folder`, creating the folder and its missing
/// ancestors with mode 0700 (less the umask) when it does not exist. The new file has mode 0600. The
/// temporary name is new to every call and opened exclusively, so no existing file or planted link is ever
/// written through. The first write of a process into a folder first removes the temporaries there whose
/// writer is gone (`remove_abandoned_temporaries`).
tl::expected<void, AtomicWriteFailure> write_file_atomically(const std::string& folder, const std::string& name,
                                                             std::string_view bytes, AtomicWriteMode mode);

/// Removes from `folder` the writer's temporaries whose process no longer runs (left by a kill or a crash
/// mid-write), never one of a running process nor of this one. For start-up recoveries that clean a folder
/// before, or without, writing into it. Returns how many it removed; a folder that cannot be read has none.
std::size_t remove_abandoned_temporaries(const std::string& folder);

/// `read_file`'s limit for a caller that takes a file of any size.
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

/// What `read_file` does when the last component of its path is a symbolic link.
enum class FinalLink {
  follow,
  refuse,  ///< fails with ELOOP: for files that only this program writes, in a folder of its own
};

/// The whole content of the regular file at `path` (pseudo files of /proc and /sys count as regular), or
/// the errno: of the open or a read; EISDIR for a folder; EINVAL for anything else that is not a regular
/// file, which is never read (the open does not block, so a FIFO cannot hold the caller); EFBIG when the
/// file holds more than `max_bytes`. Links on the way are followed, a final one as `link` says.
SysResult<std::string> read_file(const std::string& path, std::size_t max_bytes,
                                 FinalLink link = FinalLink::follow);

}  // namespace os
