#pragma once
/// The loopback S3 peer of tests/peers/s3_server.py: started on a free port, driven through its control
/// requests, ended by its id.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/http_transport.h"
#include "runtime/pool.h"
#include "support/http_peer.h"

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
  explicit S3Peer(const std::string& peers_dir, S3PeerKeys keys = {})
      : keys_(std::move(keys)), process_(peers_dir + "/s3_server.py", arguments(keys_)) {
    // Loopback requests must never go through a proxy configured in the environment.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    control_ = remote::HttpTransport::build({}, runtime::task_pool()).value();
  }

  int port() const { return process_.port(); }
  const S3PeerKeys& keys() const { return keys_; }
  std::string endpoint() const { return process_.url("/"); }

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
  static std::vector<std::string> arguments(const S3PeerKeys& keys) {
    std::vector<std::string> words = {keys.bucket, keys.access_key, keys.secret_key, keys.region};
    if (!keys.session_token.empty() || !keys.expired_token.empty()) words.push_back(keys.session_token);
    if (!keys.expired_token.empty()) words.push_back(keys.expired_token);
    return words;
  }

  S3PeerKeys keys_;
  PythonHttpPeer process_;
  std::shared_ptr<remote::HttpTransport> control_;
};

}  // namespace testing_support
