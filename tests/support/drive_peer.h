#pragma once
/// The loopback Google peer of tests/peers/drive_server.py: OAuth and Drive API v3 on a free port, driven
/// through its control requests, ended by its id.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/http_transport.h"
#include "runtime/pool.h"
#include "support/http_peer.h"

namespace testing_support {

class DrivePeer {
 public:
  static constexpr const char* kClientId = "plovik-test.apps.googleusercontent.com";
  static constexpr const char* kClientSecret = "test-secret";

  /// A peer that accepts `kClientId`, with `kClientSecret` unless `with_secret` is false.
  explicit DrivePeer(const std::string& peers_dir, bool with_secret = true)
      : process_(peers_dir + "/drive_server.py", arguments(with_secret)) {
    // Loopback requests must never go through a proxy configured in the environment.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    control_ = remote::HttpTransport::build({}, runtime::task_pool()).value();
  }

  int port() const { return process_.port(); }
  std::string url(const std::string& path) const { return process_.url(path); }

  /// One control request; its JSON answer.
  nlohmann::json control(const std::string& what, const nlohmann::json& body = nlohmann::json::object()) {
    remote::HttpRequest request;
    request.method = "POST";
    request.url = process_.url("/_control/" + what);
    request.body = body.dump();
    auto response = control_->send(std::move(request));
    if (!response || response->status != 200) return nullptr;
    return nlohmann::json::parse(response->body.read_all().value_or("null"));
  }

  /// A finished sign-in: {"refresh_token", "access_token"}, both live.
  nlohmann::json grant() { return control("grant"); }
  /// Adds an item; its Drive file JSON.
  nlohmann::json put(const nlohmann::json& item) { return control("put", item); }
  /// Acts on the next matching requests as `rules` say.
  void fault(const nlohmann::json& rules) { control("fault", rules); }
  /// Every OAuth and Drive request so far.
  nlohmann::json log() { return control("log"); }
  nlohmann::json items() { return control("items"); }

 private:
  static std::vector<std::string> arguments(bool with_secret) {
    std::vector<std::string> words = {kClientId};
    if (with_secret) words.emplace_back(kClientSecret);
    return words;
  }

  PythonHttpPeer process_;
  std::shared_ptr<remote::HttpTransport> control_;
};

}  // namespace testing_support
