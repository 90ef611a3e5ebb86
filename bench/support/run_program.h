#pragma once
// Runs an outside program the way a person would from a shell, but without the shell: found on PATH,
// standard input from /dev/null, its output thrown away, waited for by its pid. The benchmarks time the
// tools they compare with through it, so no shell start-up weighs on the tools' side.
//
// With `new_session` the program leads a session of its own, as the program's own children do
// (os::ChildSpawn). Linux's scheduler gives every session its own share of the processors (autogroups), so
// on a loaded machine a child in a session of its own runs up to several times faster than one in the
// benchmark's session: a tool compared with such a child must run the same way.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/retry.h"

extern char** environ;

namespace bench_support {

/// Runs `arguments` (the program first); answers whether it exited with status 0.
inline bool run_program(const std::vector<std::string>& arguments, bool new_session = false) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (base::retry_interrupted([&] { return ::waitpid(pid, &status, 0); }) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench_support
