// `ftp_test` through the program's command table, against the loopback server.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "harness.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "secrets/memory_store.h"
#include "state/backend.h"
#include "vsftpd_peer.h"

namespace ftp {
namespace {

class FtpTestCommand : public ftp_testing::VsftpdSuite {
 protected:
  // Sends the arguments as serialized JSON, so the command's own parsing of `connection` and
  // `password` is under test as well, and keeps just the answer from the harness's outcome.
  commands::Answer invoke(const nlohmann::json& connection, const nlohmann::json& password) {
    return harness_.invoke("ftp_test", nlohmann::json{{"connection", connection}, {"password", password}}.dump())
        .answer;
  }

  // The port comes from the running peer while the user name is the caller's, so the same server
  // yields both the accepted and the refused login.
  nlohmann::json input(const std::string& username) const {
    const Credentials credentials = peer->credentials("explicit");
    return {{"host", "localhost"},       {"port", credentials.connection.port}, {"username", username},
            {"security", "explicit"},     {"root", ""}};
  }

  // Declared before `harness_`, whose initializer hands it to the command table: members are built
  // in this order and destroyed in reverse, so the pool outlives the harness.
  runtime::ElasticPool listings_;
  commands_testing::Harness harness_{
      commands::command_table([](std::function<void()> work) { work(); }, listings_),
      [](commands::StateRegistry& states) {
        states.manage<secrets::SecretStore>(std::make_shared<secrets::MemorySecretStore>());
        states.manage(std::make_shared<state::Backend>(std::make_shared<router::Router>(router::RouterParts{})));
      }};
};

TEST_F(FtpTestCommand, AnswersNullForAWorkingServerAndTheRefinedFailureOtherwise) {
  EXPECT_EQ(invoke(input("anonymous"), "guest@example.org"),
            (commands::Answer{commands::AnswerKind::json, "null"}));

  const commands::Answer refused = invoke(input("someone"), "wrong");
  // Stops the test on another kind of answer, whose body need not be the object that the lines
  // below index.
  ASSERT_EQ(refused.kind, commands::AnswerKind::rejection) << refused.body;
  const nlohmann::json failure = nlohmann::json::parse(refused.body);
  EXPECT_EQ(failure["message"], "FTP: sign in: authentication failed (530)");
  EXPECT_EQ(failure["service"], "ftp");
  EXPECT_EQ(failure["kind"], "authentication") << refused.body;
}

}  // namespace
}  // namespace ftp
