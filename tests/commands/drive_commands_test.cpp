// The Google Drive commands through the dispatcher, against the loopback Google peer, with a private desktop
// whose default browser follows the authorization address to the sign-in's listener as a browser would. The
// store is in memory, or, when the program runs under keyring_session.sh (PLOVIK_KEYRING_MODE=unlocked), the
// desktop's Secret Service.
#include "commands/drive_commands.h"

#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "gdrive/endpoints.h"
#include "harness.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "secrets/memory_store.h"
#include "state/backend.h"
#include "support/drive_peer.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace commands {
namespace {

constexpr const char* kService = "Plovik Google Drive";

bool on_keyring() {
  const char* mode = std::getenv("PLOVIK_KEYRING_MODE");
  return mode != nullptr && std::string(mode) == "unlocked";
}

/// The private desktop whose default browser follows the authorization address as a browser would. GLib
/// reads the XDG folders once per process, at the first launch: every test of the program shares the one
/// desktop made first, which lasts as long as the program (one made per test would be gone for the next).
const testing_support::TempDir& private_desktop() {
  static const testing_support::TempDir desktop;
  static const bool written = [] {
    desktop.write("data/applications/browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Browser\nMimeType=x-scheme-handler/http;\n"
                  "Exec=/bin/sh -c 'curl -s -L --max-redirs 2 \"$1\" > /dev/null' sh %u\n");
    desktop.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=browser.desktop\n");
    return true;
  }();
  (void)written;
  return desktop;
}

class DriveCommandsTest : public ::testing::Test {
 protected:
  DriveCommandsTest() {
    // The program's Google addresses are set before the first command.
    const std::string desktop = private_desktop().str();
    ::setenv("XDG_DATA_HOME", (desktop + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (desktop + "/config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (desktop + "/none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (desktop + "/none").c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"}) ::unsetenv(name);
    // The session bus stays only for the private Secret Service.
    if (!on_keyring()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PLOVIK_GOOGLE_CLIENT_ID", testing_support::DrivePeer::kClientId, 1);
    ::setenv("PLOVIK_GOOGLE_CLIENT_SECRET", testing_support::DrivePeer::kClientSecret, 1);
    // Where a test program sends Drive requests: the fake Google peer.
    gdrive::Endpoints endpoints;
    endpoints.authorization = peer_.url("/o/oauth2/v2/auth");
    endpoints.token = peer_.url("/token");
    endpoints.revocation = peer_.url("/revoke");
    endpoints.api = peer_.url("/drive/v3");
    endpoints.upload = peer_.url("/upload/drive/v3/files");
    gdrive::use_program_endpoints(endpoints);
  }

  Answer invoke(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object()) {
    return harness_.invoke(name, arguments.dump()).answer;
  }

  std::optional<std::string> stored(const std::string& account) {
    auto entry = store_->get(kService, account).value();
    if (!entry) return std::nullopt;
    return std::string(entry->view());
  }

  /// How many authorization requests the peer has seen.
  std::size_t authorizations() {
    std::size_t count = 0;
    for (const auto& request : peer_.log()) count += request["path"] == "/o/oauth2/v2/auth";
    return count;
  }

  testing_support::DrivePeer peer_{PLOVIK_PEERS_DIR};
  runtime::BlockingPool blocking_{2};
  std::shared_ptr<secrets::SecretStore> store_ =
      on_keyring() ? std::shared_ptr<secrets::SecretStore>(std::make_shared<secrets::SystemSecretStore>(blocking_))
                   : std::make_shared<secrets::MemorySecretStore>();
  runtime::ElasticPool listings_;
  commands_testing::Harness harness_{command_table([](std::function<void()> work) { work(); }, listings_),
                                     [this](StateRegistry& states) {
                                       states.manage<secrets::SecretStore>(store_);
                                       states.manage(std::make_shared<state::Backend>(
                                           std::make_shared<router::Router>(router::RouterParts{})));
                                     }};
};

TEST_F(DriveCommandsTest, AvailabilityFollowsTheClientIdAndCancelWithoutSignInDoesNothing) {
  EXPECT_EQ(invoke("google_drive_available"), (Answer{AnswerKind::json, R"({"available":true,"client_file":null})"}));
  ::unsetenv("PLOVIK_GOOGLE_CLIENT_SECRET");
  EXPECT_EQ(invoke("google_drive_available").body, R"({"available":true,"client_file":null})");
  ::setenv("PLOVIK_GOOGLE_CLIENT_ID", " \t", 1);
  EXPECT_EQ(invoke("google_drive_available").body, R"({"available":false,"client_file":null})");
  EXPECT_EQ(invoke("google_drive_cancel_sign_in"), (Answer{AnswerKind::json, "null"}));

  const Answer refused = invoke("google_drive_sign_in");
  ASSERT_EQ(refused.kind, AnswerKind::rejection);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["message"], "Google Drive is not set up in this build of Plovik");
  EXPECT_EQ(nlohmann::json::parse(refused.body)["service"], "drive");
}

TEST_F(DriveCommandsTest, SignInThroughTheDefaultBrowserThenSignOut) {
  const Answer signed_in = invoke("google_drive_sign_in");
  ASSERT_EQ(signed_in, (Answer{AnswerKind::json, R"({"account":"user@example.com","name":"Test User"})"}));
  const auto token = stored("user@example.com");
  ASSERT_TRUE(token);
  EXPECT_EQ(signed_in.body.find(*token), std::string::npos);

  EXPECT_EQ(invoke("google_drive_sign_out", {{"account", "user@example.com"}}), (Answer{AnswerKind::json, "null"}));
  EXPECT_EQ(stored("user@example.com"), std::nullopt);
  EXPECT_EQ(peer_.control("revoked"), nlohmann::json::array({*token}));
  // An account never signed in is signed out already.
  EXPECT_EQ(invoke("google_drive_sign_out", {{"account", "other@example.com"}}), (Answer{AnswerKind::json, "null"}));
}

TEST_F(DriveCommandsTest, ASecondSignInOrTheCancelEndsTheWaitingOne) {
  // The first browser is held at the authorization page until the peer ends, after the test: only the
  // second sign-in can end the first one's wait.
  peer_.fault({{"path", "/o/oauth2/v2/auth"}, {"hold", true}, {"times", 1}});
  auto first = std::async(std::launch::async, [this] { return invoke("google_drive_sign_in"); });
  ASSERT_TRUE(testing_support::eventually([&] { return authorizations() == 1; }));
  EXPECT_EQ(invoke("google_drive_sign_in").kind, AnswerKind::json);
  const Answer cancelled = first.get();
  ASSERT_EQ(cancelled.kind, AnswerKind::rejection);
  EXPECT_EQ(nlohmann::json::parse(cancelled.body)["message"], "Sign-in cancelled");

  peer_.fault({{"path", "/o/oauth2/v2/auth"}, {"hold", true}, {"times", 1}});
  auto third = std::async(std::launch::async, [this] { return invoke("google_drive_sign_in"); });
  ASSERT_TRUE(testing_support::eventually([&] { return authorizations() == 3; }));
  EXPECT_EQ(invoke("google_drive_cancel_sign_in"), (Answer{AnswerKind::json, "null"}));
  EXPECT_EQ(nlohmann::json::parse(third.get().body)["message"], "Sign-in cancelled");
}

}  // namespace
}  // namespace commands
