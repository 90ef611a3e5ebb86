#pragma once
/// The cross-window guard of a data file that several windows (each its own process) change: a
/// read-modify-write of the file holds an exclusive lock on a sidecar lock file ("<file>.lock"), which is
/// never renamed or replaced. The data file itself is never locked: each write renames a new inode over it.
/// Take the guard inside the in-process lock of the file's owner (the in-process lock first, then the
/// guard), and never wait for a guard while holding another.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "os/unique_fd.h"

namespace store {

/// How long a guard waits for another window before it gives up.
inline constexpr std::chrono::milliseconds kFileGuardPatience{5000};

/// Holds the guard of one data file until destroyed. Move-only.
class FileGuard {
 public:
  explicit FileGuard(os::UniqueFd lock) : lock_(std::move(lock)) {}

 private:
  os::UniqueFd lock_;
};

/// Takes the guard of the data file `path` (absolute), waiting up to `patience` for another holder. The lock
/// file "<path>.lock" is created 0600 beside it when missing (a link there is refused). Fails, with nothing
/// taken, with "<path> is busy in another window: try again" (kind `other`) when another holder keeps it past
/// the patience, or with "cannot lock <path>.lock: <system error text>".
[[nodiscard]] base::Result<FileGuard> guard_file(const std::string& path,
                                                 std::chrono::milliseconds patience = kFileGuardPatience);

/// What tells one version of a file from another: device, inode, size and modification time. Every
/// atomic write renames a new inode into place, so a change by another process always changes it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of the file at `path` (the final link not followed); none when it cannot be read, a
/// missing file included.
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace store
