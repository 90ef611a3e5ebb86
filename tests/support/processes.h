#pragma once
// This machine's processes as /proc shows them, read so that a process ending meanwhile is no failure.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

/// The command line of process `pid`, its arguments each ended by a NUL; empty for a process that has ended
/// or shows none, also when it ends between the open and the read of its file (the read then fails).
std::string command_line_of(pid_t pid);

/// The ids of the running processes whose command line (as `command_line_of` gives it) `matches`.
std::vector<pid_t> processes_whose_command_line(const std::function<bool(const std::string&)>& matches);

}  // namespace testing_support
