#pragma once
// Runs an outside tool as the benchmarks' other side: started directly (no shell), its standard output read
// through a pipe to the end, its standard error discarded, and waited for by its own pid.

#include <fcntl.h>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/retry.h"

extern char** environ;

namespace bench_support {

struct ToolRun {
  bool ok = false;          ///< started, and exited with status 0 (or 1 where `no_match_is_ok`)
  std::string output;       ///< kept only when asked for
  std::size_t output_bytes = 0;
};

/// Runs `argv` (looked up on PATH) to its end. `keep` keeps its standard output; otherwise it is only
/// counted. `no_match_is_ok` accepts exit status 1, which search tools give when nothing matched.
inline ToolRun run_tool(const std::vector<std::string>& argv, bool keep = false, bool no_match_is_ok = false) {
  ToolRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return run;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = base::retry_interrupted([&] { return ::read(fds[0], buffer, sizeof buffer); });
    if (got <= 0) break;
    run.output_bytes += static_cast<std::size_t>(got);
    if (keep) run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  base::retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
  run.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (no_match_is_ok && WEXITSTATUS(status) == 1));
  return run;
}

/// The lines of `text` split at `separator`, without empty ones.
inline std::set<std::string> line_set(std::string_view text, char separator = '\n') {
  std::set<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.emplace(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace bench_support
