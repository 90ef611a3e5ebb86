#pragma once
// Runs a shell command line for a test and gives what it printed.

#include <string>

namespace testing_support {

/// The standard output of `command` (a fixed shell line), with its wait status in `status` when given;
/// "cannot run {command}" when no shell could be started.
std::string command_output(const std::string& command, int* status = nullptr);

}  // namespace testing_support
