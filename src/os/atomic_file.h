#pragma once
/// Whole-file writes that readers never see half done: the bytes go to a fresh temporary sibling, are
/// synced, and the sibling is renamed into place; the folder is synced afterwards so the new name survives
/// a crash. A failed write removes its temporary file.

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

/// The whole content of the file at `path`, or the errno of the open or read (EISDIR for a folder).
SysResult<std::string> read_whole_file(const std::string& path);

}  // namespace os
