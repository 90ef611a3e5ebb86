#pragma once
/// Builders of real trees on disk for the local location's tests, and the output of outside programs
/// used as oracles.

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vfs/records.h"

namespace localfs_testing {

/// Runs `command` through the shell and gives its standard output.
std::string command_output(const std::string& command);

/// Creates `count` empty files named "f00000", "f00001", ... in `folder` (which must exist).
void make_files(const std::string& folder, int count, const std::string& prefix = "f");

/// Creates an empty FIFO; it is never opened.
void make_fifo(const std::string& path);

/// Creates a Unix socket file at `path` (a path shorter than 108 bytes); nothing listens on it.
void make_socket(const std::string& path);

/// The listing order as it was first written, kept as the oracle of the faster sort: lower-cased names
/// computed into a table, then a stable sort of positions by folder flag, lower-cased name and name.
std::vector<vfs::FileMeta> former_listing_order(std::vector<vfs::FileMeta> entries);

/// Sets the modification time of `path` to `seconds` + `nanoseconds` since 1970 (link not followed).
void set_modified(const std::string& path, long long seconds, long nanoseconds);

/// Runs `check` in a child process as user and group 65534 and gives its exit status (0 for success).
/// The check runs in a forked child and reports through its exit status, never through test assertions.
int run_as_nobody(int (*check)(const std::string&), const std::string& argument);

}  // namespace localfs_testing
