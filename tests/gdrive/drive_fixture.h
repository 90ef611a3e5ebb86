#pragma once
/// A Drive client signed in to the loopback Google peer, whose back-off waits are recorded, not waited.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdrive/client.h"
#include "remote/http_transport.h"
#include "runtime/pool.h"
#include "support/drive_peer.h"

namespace gdrive {

class DriveFixture : public ::testing::Test {
 protected:
  DriveFixture() : peer_(PLOVIK_PEERS_DIR) {}

  /// A client of the peer's account with an empty token cache; `api_root` replaces the Drive API address.
  std::shared_ptr<DriveClient> client(std::string api_root = {}, remote::HttpTransportConfig config = {}) {
    auto transport = remote::HttpTransport::build(remote::with_user_agent(config), runtime::task_pool());
    DriveClient::Parts parts;
    parts.oauth = {testing_support::DrivePeer::kClientId, std::string(testing_support::DrivePeer::kClientSecret)};
    parts.refresh_token = grant_["refresh_token"];
    parts.endpoints = endpoints();
    if (!api_root.empty()) parts.endpoints.api = std::move(api_root);
    parts.web_client = transport.value();
    parts.now = [this] { return SteadyClock::now() + clock_offset_.load(); };
    parts.sleep = [this](std::chrono::milliseconds duration) {
      std::lock_guard lock(mutex_);
      waits_.push_back(duration);
      return true;
    };
    return std::make_shared<DriveClient>(std::move(parts));
  }

  /// Every Google address at the peer.
  Endpoints endpoints() const {
    Endpoints endpoints;
    endpoints.authorization = peer_.url("/o/oauth2/v2/auth");
    endpoints.token = peer_.url("/token");
    endpoints.revocation = peer_.url("/revoke");
    endpoints.api = peer_.url("/drive/v3");
    endpoints.upload = peer_.url("/upload/drive/v3/files");
    return endpoints;
  }

  /// How many logged requests went to `path` with `method`.
  int sent(const std::string& method, const std::string& path) {
    int count = 0;
    for (const auto& request : peer_.log()) count += request["method"] == method && request["path"] == path;
    return count;
  }

  /// The logged requests to `path`, oldest first.
  std::vector<nlohmann::json> requests_to(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const auto& request : peer_.log()) {
      if (request["path"] == path) out.push_back(request);
    }
    return out;
  }

  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  /// Starts over: an empty peer, a new sign-in and no recorded waits.
  void reset() {
    peer_.control("reset");
    grant_ = peer_.grant();
    std::lock_guard lock(mutex_);
    waits_.clear();
  }

  testing_support::DrivePeer peer_;
  nlohmann::json grant_ = peer_.grant();
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
  /// Added to the clients' clock, so a test moves time on without waiting.
  std::atomic<std::chrono::seconds> clock_offset_{std::chrono::seconds(0)};
};

}  // namespace gdrive
