#pragma once
/// The loopback S3 peer of tests/peers/s3_server.py: started on a free port, driven through its control
/// requests, ended by its id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/http_transport.h"
#include "runtime/pool.h"

extern char** environ;

namespace testing_support {

/// What the peer accepts.
struct S3PeerKeys {
  std::string bucket = "media";
  std::string access_key = "AKIDPLOVIKTEST";
  std::string secret_key = "test/secret+key";
  std::string region = "us-east-1";
  std::string session_token;  ///< empty: requests must carry none
  std::string expired_token;  ///< a token the peer answers ExpiredToken to
};

class S3Peer {
 public:
  explicit S3Peer(const std::string& peers_dir, S3PeerKeys keys = {}) : keys_(std::move(keys)) {
    // Loopback requests must never go through a proxy configured in the environment.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<std::string> words = {"python3", peers_dir + "/s3_server.py", keys_.bucket, keys_.access_key,
                                      keys_.secret_key, keys_.region};
    if (!keys_.session_token.empty() || !keys_.expired_token.empty()) words.push_back(keys_.session_token);
    if (!keys_.expired_token.empty()) words.push_back(keys_.expired_token);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    control_ = remote::HttpTransport::build({}, runtime::task_pool()).value();
  }
  ~S3Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  S3Peer(const S3Peer&) = delete;
  S3Peer& operator=(const S3Peer&) = delete;

  int port() const { return port_; }
  const S3PeerKeys& keys() const { return keys_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  /// One control request; its JSON answer.
  nlohmann::json control(const std::string& what, const nlohmann::json& body = nlohmann::json::object()) {
    remote::HttpRequest request;
    request.method = "POST";
    request.url = endpoint() + "_control/" + what;
    request.body = body.dump();
    auto response = control_->send(std::move(request));
    if (!response || response->status != 200) return nullptr;
    return nlohmann::json::parse(response->body.read_all().value_or("null"));
  }

  /// Another client writes `key`.
  void put(const std::string& key, const std::string& data) { control("put", {{"key", key}, {"data", data}}); }
  /// Treats the next matching requests as `fault` says.
  void fault(const nlohmann::json& fault) { control("fault", fault); }
  /// {key: {"size", "sha256", "etag"}} of the store.
  nlohmann::json objects() { return control("objects"); }
  /// Every S3 request so far.
  nlohmann::json log() { return control("log"); }

 private:
  S3PeerKeys keys_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::shared_ptr<remote::HttpTransport> control_;
};

}  // namespace testing_support
