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
#include "support/http_peer.h"

namespace webdav {
namespace {

// Runs the webdav_test command through a command harness and checks the answers it gives. The
// fixture's tests talk to a real lighttpd peer: SetUp requires it to be running, files are made
// under its root, and test_connection sends endpoint, user and password as JSON arguments. The
// last test uses a scripted HTTP server instead, because it needs replies that lighttpd would not
// produce. Both set up a harness in the same way, with a memory secret store and a backend whose
// router has no parts, so the command works from its arguments alone.
class WebDavCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.running()) << peer_.failure(); }

  // The password is a parameter so that one helper serves both the accepted and the refused login;
  // the user is the peer's own in both cases.
  ipc::Answer test_connection(const std::string& endpoint, const std::string& password) {
    const nlohmann::json arguments{{"endpoint", endpoint}, {"username", webdav_testing::kDavUser}, {"password", password}};
    return harness_.invoke("webdav_test", arguments.dump()).answer;
  }

  webdav_testing::LighttpdPeer& peer_ = webdav_testing::LighttpdPeer::shared();
  runtime::ElasticPool listings_;
  // The executor passed to the table calls the work at once on the calling thread, so no other
  // thread has to be waited for there. The table also takes listings_, which is therefore declared
  // first: members are built in order of declaration and destroyed in reverse.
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
  // A passing test carries no data: its answer is the JSON text null, not an object.
  EXPECT_EQ(test_connection(peer_.collection() + "commands", webdav_testing::kDavPassword),
            (ipc::Answer{ipc::AnswerKind::json, "null"}));

  // The same credentials and server as above, so the refusal can come only from the address naming
  // a file.
  const ipc::Answer file = test_connection(peer_.collection() + "commands/file.txt", webdav_testing::kDavPassword);
  ASSERT_EQ(file.kind, ipc::AnswerKind::rejection) << file.body;
  // The whole object is compared, so an extra or missing field in the rejection fails the test
  // too.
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

// An answer the program cannot read is kind `other`: never the address advice of a text no rule names,
// whatever the reply holds.
TEST(WebDavMalformedAnswer, AnEntityBombOrAListingThatIsNoMultiStatusAnswersOther) {
  // Nine levels of tenfold entities: a billion characters if a reader expanded them.
  std::string entities = R"(<!ENTITY e0 "aaaaaaaaaa">)";
  // Level n refers ten times to level n-1. The text grows by about 55 characters a level while its
  // expansion grows tenfold: e1 stands for 100 characters, e2 for 1000 and e8 for 10^9.
  for (int level = 1; level < 9; ++level) {
    std::string ten;
    for (int copy = 0; copy < 10; ++copy) ten += "&e" + std::to_string(level - 1) + ";";
    entities += "<!ENTITY e" + std::to_string(level) + " \"" + ten + "\">";
  }
  // The href holds a single reference to the top entity, so the reply itself stays small and well
  // formed.
  const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [" + entities +
                           "]><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&e8;</d:href></d:response>"
                           "</d:multistatus>";
  struct Case {
    const char* name;
    nlohmann::json rule;
  };
  // The first row has the right status with a hostile body; the second has a success status that
  // is not 207 and a body that is not a listing.
  const Case cases[] = {
      {"an entity bomb", {{"method", "PROPFIND"}, {"status", 207}, {"body", bomb}}},
      {"a listing that is no multi-status", {{"method", "PROPFIND"}, {"status", 200}, {"body", "<html></html>"}}},
  };
  testing_support::ScriptedHttpServer peer(PLOVIK_PEERS_DIR);
  runtime::ElasticPool listings;
  commands_testing::Harness harness(commands::command_table([](std::function<void()> work) { work(); }, listings),
                                    [](commands::StateRegistry& states) {
                                      states.manage<secrets::SecretStore>(std::make_shared<secrets::MemorySecretStore>());
                                      states.manage(std::make_shared<state::Backend>(
                                          std::make_shared<router::Router>(router::RouterParts{})));
                                    });
  for (const Case& row : cases) {
    // The script is replaced for each row, while server and harness are shared by both.
    peer.script(nlohmann::json::array({row.rule}));
    const nlohmann::json arguments{{"endpoint", peer.url("/dav/")}, {"username", "u"}, {"password", "p"}};
    const ipc::Answer answer = harness.invoke("webdav_test", arguments.dump()).answer;
    // A fatal check, since the body is read as a JSON object of failure fields just below.
    ASSERT_EQ(answer.kind, ipc::AnswerKind::rejection) << row.name << ": " << answer.body;
    const nlohmann::json failure = nlohmann::json::parse(answer.body);
    EXPECT_EQ(failure["kind"], "other") << row.name << ": " << answer.body;
    EXPECT_EQ(failure["service"], "webdav") << row.name;
  }
}

}  // namespace
}  // namespace webdav
