/*
 * Runs SSH commands by name through a harness over the command table and checks their answers and
 * what they did to the peer or the router. Harness and test bodies share one router, so a test can
 * plant a session and look for it afterwards.
 */
#include "commands/ssh_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/table.h"
#include "harness.h"
#include "router/fakes.h"
#include "router/router.h"
#include "sshd_peer.h"

namespace commands {
namespace {

using ipc::Answer;
using ipc::AnswerKind;

const std::string kFtpId(64, 'a');

class SshCommandsTest : public sshfs_testing::SshdSuite {
 protected:
  std::shared_ptr<router::Router> router = [] {
    router::RouterParts parts;
    return std::make_shared<router::Router>(std::move(parts));
  }();
  // Has to precede the harness, whose initializer passes it to the command table: members are
  // built in declaration order.
  runtime::ElasticPool listings;
  commands_testing::Harness harness{command_table([](std::function<void()> work) { work(); }, listings),
                                    [this](StateRegistry& states) { states.manage(router); }};
};


TEST_F(SshCommandsTest, TestConnectionOpensAndClosesItsOwnSession) {
  sshfs_testing::ScopedPath path(peer->wrapper_path());
  EXPECT_EQ(harness.invoke("test_ssh_connection", R"({"host":"  testhost  "})").answer,
            (Answer{AnswerKind::json, "null"}));
  // The host stands last but one in the recorded arguments, already without the spaces around it.
  EXPECT_EQ(peer->last_arguments()[peer->last_arguments().size() - 2], "testhost");

  // Spaces alone trim down to an empty host, hence the empty quotes in the message.
  Answer blank = harness.invoke("test_ssh_connection", R"({"host":"  "})").answer;
  EXPECT_EQ(blank.kind, AnswerKind::rejection);
  EXPECT_THAT(blank.body, ::testing::HasSubstr(R"("service":"ssh")"));
  EXPECT_THAT(blank.body, ::testing::HasSubstr(
                              "\u201c\u201d is not a valid host: use a name from ~/.ssh/config or user@host[:port]"));
}

TEST_F(SshCommandsTest, DisconnectDropsTheKeptSessionOfAnyKind) {
  ASSERT_TRUE(router->ftp_sessions().exchange(kFtpId, std::make_shared<router_testing::FakeFtp>("/")));
  EXPECT_EQ(harness.invoke("disconnect_ssh", R"({"host":"ftp:)" + kFtpId + R"("})").answer,
            (Answer{AnswerKind::json, "null"}));
  EXPECT_EQ(router->ftp_sessions().get(kFtpId).value(), nullptr);
  // A host without a kept session is answered like a dropped one, not rejected.
  EXPECT_EQ(harness.invoke("disconnect_ssh", R"({"host":"nobody"})").answer, (Answer{AnswerKind::json, "null"}));
}

TEST_F(SshCommandsTest, ConfigsAnswerAnArrayOfHosts) {
  EXPECT_EQ(harness.invoke("get_ssh_configs").answer.kind, AnswerKind::json);
  EXPECT_EQ(serialize_ssh_hosts({}), "[]");
  // A missing identity file is written as null, while an empty user stays an empty string.
  EXPECT_EQ(serialize_ssh_hosts({{"box", "10.0.0.5", "ann", 2200, std::nullopt}, {"k", "k", "", 22, "~/.ssh/id"}}),
            R"([{"alias":"box","host":"10.0.0.5","user":"ann","port":2200,"identity_file":null},)"
            R"({"alias":"k","host":"k","user":"","port":22,"identity_file":"~/.ssh/id"}])");
}

}  // namespace
}  // namespace commands
