/*
 * Starts a child program with pipes on its standard input and output and holds its reads and waits
 * to a deadline. Output gathers in buffered_, from which read_line cuts one line per call. Both
 * wait and kill collect the child's status and set reaped_; from then on its pid may name another
 * process, so kill sends nothing more. A child that runs until its input ends is stopped with
 * close_input followed by wait.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/retry.h"

extern char** environ;

namespace handoff_test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of children started later; one holding a copy of in[1]
  // would keep this child's input open after close_input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so the started program keeps descriptors
  // 0 and 1 while the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!reaped_) kill();
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered text is searched before the clock is read, so a line already received is returned
    // even with no time left. After a chunk "ready\nopen-", the call returns "ready" and keeps
    // "open-".
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{output_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // Not the shared retry: an interrupted wait goes round to shorten its timeout to the deadline left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t got = ::read(output_, chunk, sizeof chunk);
    // Zero is the end of output; a last line without a line end stays in buffered_ and is not
    // returned.
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The process's descriptor becomes readable when it exits: the wait ends at the exit, not at a poll.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (exited < 0) return std::nullopt;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // An interrupted look goes round the same bounded wait as a child that is still running.
    if (done < 0 && errno != EINTR) {
      ::close(exited);
      return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(exited);
      kill();
      return std::nullopt;
    }
    // The cast above drops the fraction, so with 4.7 ms left this polls for 5 and not 4. The
    // result is ignored because waitpid decides on the next turn.
    pollfd ready{exited, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
  }
  ::close(exited);
  reaped_ = true;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void ChildProcess::kill() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  base::retry_interrupted([&] { return ::waitpid(pid_, &status, 0); });
  reaped_ = true;
}

}  // namespace handoff_test
