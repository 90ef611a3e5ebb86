#pragma once
/// A program in a process of its own that takes one JSON command a line on its standard input and answers
/// each with one JSON line on its standard output: how tests stand in for a second window.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class LineProcess {
 public:
  /// Starts `argv` (argv[0] a path) with `environment` added to this process's own.
  explicit LineProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment = {}) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> pointers;
      for (std::string& one : argv) pointers.push_back(one.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }

  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  /// Ends the process by its id when it is still running.
  ~LineProcess() {
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  /// Sends one command without waiting for its answer.
  void post(const nlohmann::json& command) {
    std::fputs((command.dump() + "\n").c_str(), in_);
    std::fflush(in_);
  }

  /// The next line of output as JSON; null when the process ended without one.
  nlohmann::json line() {
    std::string text;
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }

  /// Sends one command and waits for its answer.
  nlohmann::json send(const nlohmann::json& command) {
    post(command);
    return line();
  }

  void kill_hard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace testing_support
