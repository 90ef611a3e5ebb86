// webdav_test through the dispatcher, against the lighttpd peer.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "harness.h"
#include "lighttpd_peer.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "secrets/memory_store.h"
#include "state/backend.h"

namespace webdav {
namespace {

class WebDavCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.running()) << peer_.failure(); }

  ipc::Answer test_connection(const std::string& endpoint, const std::string& password) {
    const nlohmann::json arguments{{"endpoint", endpoint}, {"username", webdav_testing::kDavUser}, {"password", password}};
    return harness_.invoke("webdav_test", arguments.dump()).answer;
  }

  webdav_testing::LighttpdPeer& peer_ = webdav_testing::LighttpdPeer::shared();
  runtime::ElasticPool listings_;
  commands_testing::Harness harness_{commands::command_table([](std::function<void()> work) { work(); }, listings_),
                                     [](commands::StateRegistry& states) {
                                       states.manage<secrets::SecretStore>(std::make_shared<secrets::MemorySecretStore>());
                                       states.manage(std::make_shared<state::Backend>(
                                           std::make_shared<router::Router>(router::RouterParts{})));
                                     }};
};

TEST_F(WebDavCommandsTest, ACollectionPassesAndAFileOrAWrongPasswordIsRefusedWithItsKind) {
  std::filesystem::create_directories(peer_.root() + "/commands");
  std::ofstream(peer_.root() + "/commands/file.txt") << "x";
  EXPECT_EQ(test_connection(peer_.collection() + "commands", webdav_testing::kDavPassword),
            (ipc::Answer{ipc::AnswerKind::json, "null"}));

  const ipc::Answer file = test_connection(peer_.collection() + "commands/file.txt", webdav_testing::kDavPassword);
  ASSERT_EQ(file.kind, ipc::AnswerKind::rejection) << file.body;
  EXPECT_EQ(nlohmann::json::parse(file.body),
            (nlohmann::json{{"kind", "missing_folder"},
                            {"service", "webdav"},
                            {"message", "WebDAV: the address is not a collection (folder)"}}));

  // The test runs in the form where the details are typed: its refusal asks for no Edit Server.
  const ipc::Answer refused = test_connection(peer_.collection(), "wrong");
  ASSERT_EQ(refused.kind, ipc::AnswerKind::rejection) << refused.body;
  EXPECT_EQ(nlohmann::json::parse(refused.body)["message"],
            "WebDAV: authentication failed (401). Check your username and app password");
}

}  // namespace
}  // namespace webdav
