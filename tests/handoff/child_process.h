#pragma once
/// Child processes for two-process tests: started without a shell, reaped by the test, never left running.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

  /// The next line of its standard output without the line end; none at its end or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));

  /// Closes its standard input.
  void close_input();

  /// Its exit code once it ended; none when it did not end within `limit` (it is then killed) or was ended
  /// by a signal.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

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
