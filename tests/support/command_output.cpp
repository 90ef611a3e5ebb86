/*
 * Runs a line through popen and reads its output to the end before pclose waits for the shell and
 * gives the status.
 */
#include "support/command_output.h"

#include <cstdio>

namespace testing_support {

std::string command_output(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  // `status` is left unwritten on this return.
  if (pipe == nullptr) return "cannot run " + command;
  std::string out;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int ended = ::pclose(pipe);
  if (status != nullptr) *status = ended;
  return out;
}

}  // namespace testing_support
