#pragma once
/// flock(1) as an outside process that keeps a lock file, the way another window would.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "os/file_lock.h"
#include "support/waiting.h"

namespace testing_support {

/// Starts `flock -xF <path> sleep 600` (flock becomes the sleep, so ending it by its id drops the lock) and waits until the lock is held; ends the holder (by its id) when
/// destroyed or `release`d.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    std::string program = "flock";
    std::string exclusive = "-xF";  // no fork: the holder is the process ended by its id
    std::string target = path;
    std::string sleeper = "sleep";
    std::string seconds = "600";
    char* argv[] = {program.data(), exclusive.data(), target.data(), sleeper.data(), seconds.data(), nullptr};
    if (posix_spawnp(&pid_, "flock", nullptr, nullptr, argv, environ) != 0) std::abort();
    held = eventually([&path] { return os::is_file_locked(path); });
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { release(); }

  void release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool held = false;

 private:
  pid_t pid_ = -1;
};

}  // namespace testing_support
