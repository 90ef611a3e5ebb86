/*
 * Waits for a sidecar lock and hands it over as an owned guard, and reads the stat fields that
 * tell two versions of a file apart.
 */
#include "store/file_guard.h"

#include <cerrno>

#include "os/file_lock.h"
#include "os/files.h"
#include "os/system_error.h"

namespace store {

base::Result<FileGuard> guard_file(const std::string& path, std::chrono::milliseconds patience) {
  const std::string lock_path = path + ".lock";
  auto lock = os::lock_file_within(lock_path, patience);
  if (lock) return FileGuard(std::move(*lock));
  // EWOULDBLOCK means the patience ran out; other errors name the lock file, since that is what
  // failed.
  if (lock.error() == EWOULDBLOCK) return base::fail(path + " is busy in another window: try again");
  return base::fail("cannot lock " + lock_path + ": " + os::error_text(lock.error()));
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::no_follow);
  if (!status) return std::nullopt;
  return FileIdentity{status->device(), status->inode, status->size, status->modified.seconds,
                      status->modified.nanoseconds};
}

}  // namespace store
