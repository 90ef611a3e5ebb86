#pragma once
/// Builders of real trees on disk for the local location's tests, and the output of outside programs
/// used as oracles.

#include <string>

#include "support/temp_dir.h"

namespace localfs_testing {

/// Runs `command` through the shell and gives its standard output.
std::string command_output(const std::string& command);

/// Creates `count` empty files named "f00000", "f00001", ... in `folder` (which must exist).
void make_files(const std::string& folder, int count, const std::string& prefix = "f");

/// Creates an empty FIFO; it is never opened.
void make_fifo(const std::string& path);

/// Sets the modification time of `path` to `seconds` + `nanoseconds` since 1970 (link not followed).
void set_modified(const std::string& path, long long seconds, long nanoseconds);

/// Runs `check` in a child process as user and group 65534 and gives its exit status (0 for success).
/// The check runs in a forked child and reports through its exit status, never through test assertions.
int run_as_nobody(int (*check)(const std::string&), const std::string& argument);

}  // namespace localfs_testing
