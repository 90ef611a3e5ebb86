// One ssh terminal against the loopback sshd: the ssh found on PATH logs in, asks about the new host key in
// the terminal, and lands in a folder whose name holds a single quote.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sshfs/sshd_peer.h"
#include "terminal/terminals.h"
#include "terminal_screen.h"

namespace terminal {
namespace {

using ::testing::HasSubstr;
using terminal_testing::Session;

TEST(SshTerminal, LandsInTheLocationsFolderOnTheHost) {
  sshfs_testing::SshdPeer peer;
  ASSERT_TRUE(peer.started()) << peer.failure();
  const std::string folder = peer.served_folder() + "/it's here";
  std::filesystem::create_directories(folder);
  const std::string path = peer.wrapper_path();
  Terminals terminals(os::system_pseudo_terminals(), [path] {
    os::Environment environment = os::own_environment();
    environment.emplace_back("PATH", path);
    return environment;
  });
  Session session;
  ASSERT_TRUE(terminals.open(session.id, "ssh://testhost" + folder, {24, 80}, session.channel()).has_value());
  ASSERT_TRUE(session.shows(terminals, "(yes/no"));
  terminals.write(session.id, "yes\r");
  terminals.write(session.id, "pwd; echo DO\"\"NE\r");
  ASSERT_TRUE(session.shows(terminals, "DONE\r\n"));
  EXPECT_THAT(session.screen->output(), HasSubstr(folder + "\r\n"));
  EXPECT_EQ(peer.last_arguments().at(13), "--");
  terminals.close(session.id);
  EXPECT_TRUE(testing_support::eventually([&] { return session.screen->ended(); }));
}

}  // namespace
}  // namespace terminal
