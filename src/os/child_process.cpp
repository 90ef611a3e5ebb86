/*
 * Starts a program with posix_spawn, gives the parent its ends of the pipes and tracks the exit so
 * that the pid is signalled only while it still belongs to the child. `spawn` first collects file
 * actions and attributes, then starts the child and wraps its pid. The state shared between
 * threads is `status_`, guarded by `mutex_`: it stays empty until `wait_for_exit` has tried to
 * reap the child, and `kill` and `has_exited` look at it first.
 */
#include "os/child_process.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/retry.h"
#include "os/file_errors.h"

extern char** environ;

namespace os {
namespace {

struct PipePair {
  UniqueFd read_end;
  UniqueFd write_end;
};

base::Result<PipePair> make_pipe() {
  int fds[2];
  // The flag is set in the same call that creates the pipe, so a child started by another thread
  // at that moment cannot inherit the ends across exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail(file_error(errno, "cannot create a pipe"));
  return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Releases posix_spawn's attribute and action records on every path.
struct SpawnRecords {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnRecords() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnRecords() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

base::Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const ChildSpawn& spawn) {
  if (spawn.argv.empty()) return base::fail(base::ErrorKind::invalid_input, "no program to start");
  SpawnRecords records;
  if (spawn.working_folder) {
    ::posix_spawn_file_actions_addchdir_np(&records.actions, spawn.working_folder->c_str());
  }
  UniqueFd parent_ends[3];
  // These close when `spawn` returns. If the parent kept a write end of the child's output open,
  // its reads would never see end of file.
  UniqueFd child_ends[3];
  const ChildStream modes[3] = {spawn.input, spawn.output, spawn.error};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == ChildStream::null) {
      ::posix_spawn_file_actions_addopen(&records.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY,
                                         0);
      continue;
    }
    auto pipe = make_pipe();
    if (!pipe) return base::fail(pipe.error());
    if (stream == 0) {
      child_ends[stream] = std::move(pipe->read_end);
      parent_ends[stream] = std::move(pipe->write_end);
    } else {
      child_ends[stream] = std::move(pipe->write_end);
      parent_ends[stream] = std::move(pipe->read_end);
    }
    // dup2 clears close-on-exec on the target, so only the three standard descriptors reach the child.
    ::posix_spawn_file_actions_adddup2(&records.actions, child_ends[stream].get(), stream);
  }

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spawn.new_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&records.attributes, flags);
  // The child would otherwise inherit the calling thread's signal mask, and signals blocked there
  // would stay blocked after exec.
  sigset_t empty;
  sigemptyset(&empty);
  ::posix_spawnattr_setsigmask(&records.attributes, &empty);
  // An ignored SIGPIPE would be inherited across exec; the child gets the default dispositions back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&records.attributes, &defaults);

  std::vector<char*> argv;
  argv.reserve(spawn.argv.size() + 1);
  // The pointers borrow the strings in `spawn.argv`, which outlive the call. The list must end
  // with a null pointer.
  for (const std::string& argument : spawn.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error comes back as the return value, not through errno.
  const int error = ::posix_spawnp(&pid, argv[0], &records.actions, &records.attributes, argv.data(), environ);
  if (error != 0) return base::fail(base::Error{error_kind(error), file_error_text(error)});
  return std::shared_ptr<ChildProcess>(
      new ChildProcess(pid, std::move(parent_ends[0]), std::move(parent_ends[1]), std::move(parent_ends[2])));
}

ChildProcess::ChildProcess(int pid, UniqueFd input, UniqueFd output, UniqueFd error)
    : pid_(pid), input_(std::move(input)), output_(std::move(output)), error_(std::move(error)) {}

ChildProcess::~ChildProcess() {
  // The kill has to come first: waiting for a child that is still running would block until it
  // ended by itself.
  kill();
  wait_for_exit();
}

UniqueFd ChildProcess::take_input() {
  std::lock_guard lock(mutex_);
  return std::move(input_);
}

UniqueFd ChildProcess::take_output() {
  std::lock_guard lock(mutex_);
  return std::move(output_);
}

UniqueFd ChildProcess::take_error() {
  std::lock_guard lock(mutex_);
  return std::move(error_);
}

int ChildProcess::wait_for_exit() {
  {
    // This lock is released before the blocking wait below; held through it, it would keep `kill`
    // out until the child had exited by itself.
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
  }
  // Wait without reaping, so that a concurrent kill() still signals a zombie and never a reused pid.
  siginfo_t info{};
  base::retry_interrupted([&] { return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT); });
  std::lock_guard lock(mutex_);
  // Several waiters can get past waitid for the same exit. The first one here reaps the child, and
  // the others find its status.
  if (!status_) {
    int status = 0;
    const pid_t reaped = base::retry_interrupted([&] { return ::waitpid(pid_, &status, 0); });
    // A failed waitpid is stored as -1, so later calls neither wait again nor signal the pid.
    status_ = reaped == pid_ ? status : -1;
  }
  return *status_;
}

bool ChildProcess::has_exited() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  siginfo_t info{};
  info.si_pid = 0;
  // With WNOHANG the call also succeeds when the child is still running, and then leaves `si_pid`
  // at 0; only a match with `pid_` means an exit. A failing call counts as exited.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0) return true;
  return info.si_pid == pid_;
}

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  // Holding the lock over both the check and the signal keeps `wait_for_exit` from reaping in
  // between, which would free the pid for reuse.
  if (!status_) ::kill(pid_, SIGKILL);
}

}  // namespace os
