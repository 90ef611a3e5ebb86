#pragma once
/// Files read and written whole: the one reader (settings, records, /proc and /sys files) and the one
/// writer. Writes are never seen half done: the bytes go to a fresh temporary sibling, are synced, and the
/// sibling is renamed into place; the folder is synced afterwards so the new name survives a crash. A failed
/// write removes its temporary file.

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

/// Why an atomic write failed: the errno, and the temporary file's path when the failure came while
/// writing into it (empty otherwise).
struct AtomicWriteFailure {
  int error = 0;
  std::string temporary_path;
};

/// Writes `bytes` as the file `name` in the absolute folder `folder`, creating the folder and its missing
/// ancestors with mode 0700 (less the umask) when it does not exist. The new file has mode 0600. A
/// temporary name is drawn at random and opened exclusively, so no existing file or planted link is ever
/// written through.
tl::expected<void, AtomicWriteFailure> write_file_atomically(const std::string& folder, const std::string& name,
                                                             std::string_view bytes, AtomicWriteMode mode);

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
