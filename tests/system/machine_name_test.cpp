/*
 * Compares `machine_name` with the host name the kernel reports, then with names set for the
 * purpose. Each such name is set in a forked child with its own UTS namespace, so the machine's
 * real name stays untouched. The child sends its answer back through a pipe as text.
 */
#include "system/machine_name.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sys {
namespace {

TEST(MachineName, IsTheKernelHostName) {
  std::string expected = testing_support::read_file("/proc/sys/kernel/hostname");
  // The kernel ends this file with a newline that is not part of the name.
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(machine_name(), std::optional<std::string>(expected));
}

/// What `machine_name` answers in a child process with its own host name (a new UTS namespace, which needs
/// CAP_SYS_ADMIN). "none" for no name, "=" + the name, else what could not be done here and why.
std::string answer_with_host_name(const std::string& host_name) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer;
    if (::unshare(CLONE_NEWUTS) != 0) {
      answer = std::string("no UTS namespace can be made here: ") + std::strerror(errno);
    } else if (::sethostname(host_name.data(), host_name.size()) != 0) {
      answer = std::string("the host name cannot be set in a UTS namespace here: ") + std::strerror(errno);
    } else {
      const auto name = machine_name();
      answer = name ? "=" + *name : "none";
    }
    // The short answer fits the pipe's buffer, so the write needs no waiting reader. `_exit` then
    // skips the exit handlers and buffered output inherited from the test program.
    const ssize_t written = ::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[256];
  // The read ends only when no write end is open, which is why the parent closed its own first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed";
}

TEST(MachineName, EmptyOrNonUtf8NamesGiveNone) {
  struct Case {
    std::string host_name;
    std::string answer;
  };
  // 64 bytes is the longest host name Linux takes.
  const Case cases[] = {
      {"", "none"},
      {"bad\xff\xfe", "none"},
      {"b\xc3\xbcro-pc", "=b\xc3\xbcro-pc"},
      {std::string(64, 'h'), "=" + std::string(64, 'h')},
  };
  for (const Case& c : cases) {
    const std::string answer = answer_with_host_name(c.host_name);
    EXPECT_EQ(answer, c.answer) << c.host_name;
  }
}

}  // namespace
}  // namespace sys
