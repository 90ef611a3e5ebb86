#pragma once
/// Loopback HTTP peers of tests/peers/ for client tests: each a Python script started on a free port and
/// ended by its id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {

/// A peer script run as "python3 SCRIPT LOG [ARGS...]" that prints its port on its first line and logs
/// every request as one JSON line. "{dir}" in an argument stands for the peer's own temporary folder.
class PythonHttpPeer {
 public:
  PythonHttpPeer(const std::string& script, const std::vector<std::string>& args) : log_(dir_.path() / "requests.log") {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string log = log_.string();
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                            const_cast<char*>(log.c_str())};
    std::vector<std::string> expanded;
    for (std::string arg : args) {
      if (const auto at = arg.find("{dir}"); at != std::string::npos) arg.replace(at, 5, dir_.str());
      expanded.push_back(std::move(arg));
    }
    for (const std::string& arg : expanded) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~PythonHttpPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PythonHttpPeer(const PythonHttpPeer&) = delete;
  PythonHttpPeer& operator=(const PythonHttpPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  /// The requests the server has answered, one JSON object each.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(testing_support::read_file(log_));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 protected:
  TempDir dir_;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

/// The peer of tests/peers/redirect_http_server.py.
class RedirectServer : public PythonHttpPeer {
 public:
  explicit RedirectServer(const std::string& peers_dir)
      : PythonHttpPeer(peers_dir + "/redirect_http_server.py", {}) {}
};

/// The peer of tests/peers/scripted_http_server.py: it answers by the rules last given to `script`.
class ScriptedHttpServer : public PythonHttpPeer {
 public:
  explicit ScriptedHttpServer(const std::string& peers_dir)
      : PythonHttpPeer(peers_dir + "/scripted_http_server.py", {"{dir}/script.json"}) {
    script(nlohmann::json::array());
  }

  /// Replaces the rules: a list of {"method", "path", "status", "headers", "body"} objects.
  void script(const nlohmann::json& rules) {
    const std::filesystem::path file = dir_.path() / "script.json";
    const std::filesystem::path staged = dir_.path() / "script.json.new";
    std::ofstream(staged) << rules.dump();
    std::filesystem::rename(staged, file);
  }
};

}  // namespace testing_support
