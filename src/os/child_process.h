#pragma once
/// Child processes started without a shell: each standard stream piped or tied to /dev/null, every other
/// descriptor closed on exec, and the child killed and reaped when its owner lets it go, so no child of this
/// program outlives the object that started it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/unique_fd.h"

namespace os {

enum class ChildStream {
  piped,  ///< a pipe whose other end the parent holds
  null,   ///< /dev/null
};

struct ChildSpawn {
  /// The program (found on PATH when it holds no "/") and its arguments.
  std::vector<std::string> argv;
  ChildStream input = ChildStream::piped;
  ChildStream output = ChildStream::piped;
  ChildStream error = ChildStream::piped;
  /// The child leads a session of its own, with no controlling terminal, so it can never read from or
  /// signal the terminal this program was started in.
  bool new_session = true;
  /// The folder the child starts in; none: this process's current folder. A folder that cannot be entered
  /// fails the start with the system's error (ENOENT, ENOTDIR, EACCES), as a missing program does.
  std::optional<std::string> working_folder = std::nullopt;
};

/// One started child. Safe to use from several threads: one may wait for the exit while another kills.
class ChildProcess {
 public:
  /// Starts the child. A program that cannot be started fails with the kind of the system's error and the
  /// message "{description} (os error {code})" (`file_error_text`).
  [[nodiscard]] static base::Result<std::shared_ptr<ChildProcess>> spawn(const ChildSpawn& spawn);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills the child with SIGKILL unless it has been reaped, and reaps it.
  ~ChildProcess();

  int pid() const { return pid_; }

  /// The parent's ends of the piped streams; each can be taken once (later calls give a closed descriptor).
  UniqueFd take_input();
  UniqueFd take_output();
  UniqueFd take_error();

  /// Waits until the child has exited and reaps it; answers its wait status. Later calls answer at once.
  int wait_for_exit();

  /// True once the child has exited (reaped or not yet).
  bool has_exited();

  /// Sends SIGKILL unless the child has already been reaped. Never fails.
  void kill();

 private:
  ChildProcess(int pid, UniqueFd input, UniqueFd output, UniqueFd error);

  const int pid_;
  std::mutex mutex_;  // guards the descriptors and the reaped state, so a kill never hits a reused pid
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd error_;
  std::optional<int> status_;
};

}  // namespace os
