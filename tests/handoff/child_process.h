#pragma once
/// Child processes for two-process tests: started without a shell, reaped by the test, never left running.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/waiting.h"

namespace handoff_test {

class ChildProcess {
 public:
  /// Starts `argv` with pipes on its standard input and output.
  explicit ChildProcess(const std::vector<std::string>& argv);
  /// Kills the child when it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  /// The next line of its standard output without the line end; none at its end or after `limit`, which
  /// only a hang reaches.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = testing_support::kWaitLimit);

  /// Closes its standard input.
  void close_input();

  /// Its exit code once it ended; none when it did not end within `limit` (it is then killed) or was ended
  /// by a signal. Only a hang reaches the limit: a client that tries a silent window first takes its reply
  /// wait and more, and a loaded machine multiplies that.
  std::optional<int> wait(std::chrono::milliseconds limit = testing_support::kWaitLimit);

  /// SIGKILL, then reap.
  void kill();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool reaped_ = false;
};

}  // namespace handoff_test
