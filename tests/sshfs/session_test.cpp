/*
 * Checks how an SSH session is opened, used, lost and refused, from plain text rules up to real
 * ssh processes talking to a test sshd. The first tests call text functions with fixed input and
 * need no server. The `SshSessionTest` ones work against `peer`: each sets PATH through
 * `ScopedPath`, adds any Host block it needs to the client configuration, and only then connects,
 * because ssh looks the alias up there when it starts. `open_connection` yields the bare
 * connection with its SFTP client, while `connect` yields a location that lists folders over it.
 */
#include "sshfs/session.h"
#include "sshfs/sftp_fs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/item_changes.h"
#include "os/unique_fd.h"
#include "sshd_peer.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace sshfs {
namespace {

using sshfs_testing::ScopedPath;
using base::ErrorKind;
using sshfs_testing::SshdPeer;

// The address, user and port given here show up in failure messages. ssh itself is handed only the
// alias, as the argument check in `ConnectsThroughTheWrapperAndCloses` shows, so the port it dials
// comes from the client configuration.
ssh_config::SshConfigHost config_host(const std::string& alias, int port = 22) {
  return ssh_config::SshConfigHost{alias, "127.0.0.1", "root", static_cast<std::uint16_t>(port), std::nullopt};
}

TEST(SshHostText, ValidationAndDestination) {
  // Each entry breaks the rules in its own way: nothing at all, a leading dash that ssh would read
  // as an option, a space, a slash, a newline, a tab, and a byte that is not valid UTF-8.
  for (const char* bad : {"", "-oProxyCommand=x", "a b", "a/b", "a\nb", "a\tb", "\xff"}) {
    auto checked = validate_host(bad);
    ASSERT_FALSE(checked) << bad;
  }
  EXPECT_EQ(validate_host("").error().message,
            "\u201c\u201d is not a valid host: use a name from ~/.ssh/config or user@host[:port]");
  EXPECT_TRUE(validate_host("user@box:2222"));
  EXPECT_EQ(ssh_destination("user@box:2222"), "ssh://user@box:2222");
  EXPECT_EQ(ssh_destination("box"), "box");
  EXPECT_EQ(ssh_destination("user@::1"), "user@::1");
}

TEST(SshFailureMessages, RulesInTheirOrder) {
  ssh_config::SshConfigHost host{"work", "10.0.0.5", "ann", 2200, std::nullopt};
  // The text also contains "timed out", yet the authentication rule wins because it is tried
  // first. The third argument is ignored once ssh has said something, and the blanks around ssh's
  // text are trimmed.
  EXPECT_EQ(connect_failure_message(host, "  ann@10.0.0.5: Permission denied (publickey). timed out\n", "x"),
            "Authentication to work (ann@10.0.0.5:2200) failed. Plovik connects with keys only and cannot ask for a "
            "password or passphrase: load your key into the agent (ssh-add), or install one on the server "
            "(ssh-copy-id work). ssh said: ann@10.0.0.5: Permission denied (publickey). timed out");
  // From here on the host has an identity file, which the ssh-add hint must name.
  host.identity_file = "~/.ssh/work";
  EXPECT_NE(connect_failure_message(host, "Permission denied", "").find("(ssh-add ~/.ssh/work)"), std::string::npos);
  EXPECT_EQ(connect_failure_message(host, "Warning: x\nHost key verification failed.", ""),
            "The host key of work does not match ~/.ssh/known_hosts: the server was reinstalled or someone is "
            "intercepting the connection. Check with `ssh work` in a terminal. ssh said: Warning: x\nHost key "
            "verification failed.");
  EXPECT_EQ(connect_failure_message(host, "ssh: Could not resolve hostname w: Name", ""),
            "Cannot find work: ssh: Could not resolve hostname w: Name");
  // With nothing from ssh, the third argument supplies the reason and also selects the "did not
  // answer" wording.
  EXPECT_EQ(connect_failure_message(host, "", "connection or SFTP startup timed out"),
            "work (ann@10.0.0.5:2200) did not answer: connection or SFTP startup timed out");
  // Output of blanks alone counts as none, so the third argument is used again.
  EXPECT_EQ(connect_failure_message(host, " \n", "SFTP service did not start (is the sftp subsystem enabled?): e"),
            "Cannot connect to work (ann@10.0.0.5:2200): SFTP service did not start (is the sftp subsystem "
            "enabled?): e");
  // An invalid byte from ssh becomes U+FFFD, which keeps the message valid UTF-8.
  EXPECT_EQ(connect_failure_message(host, "\xff", ""), "Cannot connect to work (ann@10.0.0.5:2200): \uFFFD");
}

// ssh reports the error number of its failed connect or name lookup; the number, not the wording around it,
// gives the kind.
TEST(SshConnectErrorKind, ComesFromTheReportedErrorNumber) {
  // A failed lookup has two outcomes: "Name or service not known" means the name does not exist,
  // while a temporary failure says nothing about the name and counts as unreachable. The text
  // after the last colon must be a complete system error text, so "refused, sort of" gives no
  // kind; a trailing line end does no harm.
  const std::pair<std::string_view, std::optional<ErrorKind>> cases[] = {
      {"ssh: connect to host 127.0.0.1 port 1: Connection refused\r\n", ErrorKind::refused},
      {"ssh: connect to host box port 22: No route to host", ErrorKind::unreachable},
      {"ssh: connect to host box port 22: Network is unreachable", ErrorKind::unreachable},
      {"ssh: connect to host box port 22: Connection timed out", ErrorKind::unreachable},
      {"ssh: Could not resolve hostname box: Name or service not known", ErrorKind::unknown_host},
      {"ssh: Could not resolve hostname box: Temporary failure in name resolution", ErrorKind::unreachable},
      // The last report decides: ssh tried each address of the name in turn.
      {"ssh: connect to host box port 22: Connection refused\nssh: connect to host box port 22: No route to host",
       ErrorKind::unreachable},
      {"Warning: Permanently added 'box' to the list of known hosts.\nssh: connect to host box port 22: Connection "
       "refused",
       ErrorKind::refused},
      // No report of a failed connect: an authentication failure, or words that merely look alike.
      {"root@box: Permission denied (publickey).", std::nullopt},
      {"Connection refused", std::nullopt},
      {"ssh: connect to host box port 22: refused, sort of", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [reported, kind] : cases) EXPECT_EQ(connect_error_kind(reported), kind) << reported;
}

TEST(SshStderrTail, KeepsTheLastBytes) {
  StderrTail tail;
  // The tail holds 16,384 bytes across appends: of the 20,000 given, the first 3,616 are dropped,
  // leaving 6,384 of the first block and all 10,000 of the second.
  tail.append(std::string(10'000, 'a'));
  tail.append(std::string(10'000, 'b'));
  EXPECT_EQ(tail.bytes(), std::string(6'384, 'a') + std::string(10'000, 'b'));
}

using SshSessionTest = sshfs_testing::SshdSuite;

TEST_F(SshSessionTest, ConnectsThroughTheWrapperAndCloses) {
  ScopedPath path(peer->wrapper_path());
  auto connection = open_connection(config_host("testhost", peer->port()));
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ((*connection)->login_dir, std::filesystem::canonical(peer->served_folder()).string());
  EXPECT_TRUE((*connection)->alive->load());
  EXPECT_EQ((*connection)->destination, "testhost");

  const std::vector<std::string> base = ssh_command();
  // The first element is the program itself, which is not among the arguments the peer recorded.
  std::vector<std::string> expected(base.begin() + 1, base.end());
  // `-s` asks for a subsystem instead of a command, and `--` ends the options, so the host can
  // never be taken for one.
  for (const char* tail : {"-s", "--", "testhost", "sftp"}) expected.emplace_back(tail);
  EXPECT_EQ(peer->last_arguments(), expected);

  auto answer = (*connection)->sftp->stat((*connection)->login_dir);
  EXPECT_TRUE(answer && answer->is_directory());
  // Closing ends the session but not the object: the flag and the client stay readable through
  // `connection`, and a later request fails instead of hanging.
  close_connection(**connection);
  EXPECT_FALSE((*connection)->alive->load());
  EXPECT_FALSE((*connection)->sftp->stat("/"));
}

TEST_F(SshSessionTest, ALocationOverSshListsAndCloses) {
  ScopedPath path(peer->wrapper_path());
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is listed.
  std::ofstream(peer->served_folder() + "/hello.txt") << "hello";
  auto location = connect(config_host("testhost", peer->port()));
  ASSERT_TRUE(location) << location.error().message;
  auto listed = (*location)->list_dir(peer->served_folder());
  ASSERT_TRUE(listed) << listed.error().message;
  // One entry also means that "." and "..", which an SFTP server reports, are left out of the
  // listing.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "hello.txt");
  EXPECT_TRUE((*location)->is_alive());
  close_session(**location);
  EXPECT_FALSE((*location)->is_alive());
  EXPECT_FALSE((*location)->list_dir(peer->served_folder()));
  std::filesystem::remove(peer->served_folder() + "/hello.txt");
}

TEST_F(SshSessionTest, AnSshEndedFromOutsideMarksTheSessionNotAlive) {
  ScopedPath path(peer->wrapper_path());
  auto location = connect(config_host("testhost", peer->port()));
  ASSERT_TRUE(location) << location.error().message;
  // The wrapper execs ssh with the suite's configuration file: that names our child among the processes.
  const std::string marker = peer->folder() + "/ssh_config";
  // The program path alone would match any ssh on the machine, and the configuration path alone
  // could match the wrapper's shell; together they single out our child.
  const std::vector<pid_t> ours = testing_support::processes_whose_command_line([&](const std::string& line) {
    return line.starts_with("/usr/bin/ssh") && line.find(marker) != std::string::npos;
  });
  // Anything but one match stops the test before the kill, so no unrelated process is hit.
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(::kill(ours.front(), SIGKILL), 0);
  // The loss is noticed in the background, some time after the signal, hence the wait.
  EXPECT_TRUE(testing_support::eventually([&] { return !(*location)->is_alive(); }));
  auto listed = (*location)->list_dir("/");
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().message, ::testing::StartsWith("Connection to testhost lost ("));
}

TEST_F(SshSessionTest, EachFailureGivesItsMessage) {
  ScopedPath path(peer->wrapper_path());
  const std::string t = peer->folder();
  SshdPeer::Options without_sftp;
  without_sftp.sftp_subsystem = false;
  // Login works on this second server; the attempt fails only when the sftp subsystem is
  // requested.
  SshdPeer no_sftp(without_sftp);
  ASSERT_TRUE(no_sftp.started()) << no_sftp.failure();
  std::filesystem::copy_file(t + "/host_key.pub", t + "/other_host.pub");
  {
    // A known_hosts line with a different key for the alias of the changed-key host.
    std::ifstream other(t + "/other_key.pub");
    // A public key file holds type, key and comment; a known_hosts line needs just the first two.
    std::string type, key;
    other >> type >> key;
    // known_hosts writes an address with a non-default port as `[address]:port`; without the
    // brackets ssh would not find the entry.
    std::ofstream(t + "/changed_known_hosts") << "[127.0.0.1]:" << peer->port() << " " << type << " " << key << "\n";
  }
  // `IdentitiesOnly` keeps ssh from offering keys held by an agent, one of which might let
  // `wrongkey` in.
  const std::string common = "  HostName 127.0.0.1\n  User root\n  IdentitiesOnly yes\n";
  peer->add_client_config("Host nosftp\n  Port " + std::to_string(no_sftp.port()) + "\n" + common +
                          "  IdentityFile " + no_sftp.folder() + "/client_key\n  UserKnownHostsFile " + t +
                          "/known_hosts\n");
  peer->add_client_config("Host wrongkey\n  Port " + std::to_string(peer->port()) + "\n" + common +
                          "  IdentityFile " + t + "/other_key\n  UserKnownHostsFile " + t + "/known_hosts\n");
  // The client key is the right one here, so the known_hosts entry is the sole reason to fail.
  peer->add_client_config("Host changed\n  Port " + std::to_string(peer->port()) + "\n" + common +
                          "  IdentityFile " + t + "/client_key\n  UserKnownHostsFile " + t + "/changed_known_hosts\n");

  // A port bound and never listened on refuses every connection, and no other program can take it meanwhile.
  os::UniqueFd closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(closed.get(), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free one, which `getsockname` then
  // reads back. `closed` must stay open until the cases have run, or the port could be reused.
  ASSERT_EQ(::bind(closed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  peer->add_client_config("Host closed\n  Port " + std::to_string(ntohs(address.sin_port)) + "\n" + common +
                          "  UserKnownHostsFile " + t + "/known_hosts\n");

  struct FailureCase {
    std::string alias;
    std::string begins;
    std::vector<ErrorKind> kinds;  ///< what the kind may be
  };
  const std::vector<FailureCase> cases = {
      {"nosftp", "Cannot connect to nosftp (root@127.0.0.1:", {ErrorKind::other}},
      {"wrongkey", "Authentication to wrongkey (root@127.0.0.1:", {ErrorKind::other}},
      {"changed", "The host key of changed does not match ~/.ssh/known_hosts", {ErrorKind::other}},
      {"closed", "Cannot connect to closed (root@127.0.0.1:", {ErrorKind::refused}},
      // Without a name service to ask, the lookup cannot tell that the name is unknown.
      {"x.invalid", "Cannot find x.invalid: ", {ErrorKind::unknown_host, ErrorKind::unreachable}},
  };
  // The expected beginnings stop before the port, because `config_host` gets the peer's port for
  // every alias, even those whose block names another.
  for (const FailureCase& c : cases) {
    auto connection = open_connection(config_host(c.alias, peer->port()));
    ASSERT_FALSE(connection) << c.alias;
    EXPECT_TRUE(connection.error().message.starts_with(c.begins)) << connection.error().message;
    EXPECT_THAT(c.kinds, ::testing::Contains(connection.error().kind)) << connection.error().message;
  }
}

TEST_F(SshSessionTest, ASilentListenerRunsIntoTheTimeLimit) {
  ScopedPath path(peer->wrapper_path());
  // Accepts and never speaks.
  os::ChildSpawn spawn;
  // The port is printed after `listen`, so a connection made once it is read finds the socket
  // ready. The flush is needed because Python buffers output to a pipe, and keeping `c` holds the
  // accepted connection open.
  spawn.argv = {"python3", "-c",
                "import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen()\n"
                "print(s.getsockname()[1],flush=True)\nc=s.accept()\ntime.sleep(60)\n"};
  spawn.input = spawn.error = os::ChildStream::null;
  auto listener = os::ChildProcess::spawn(spawn);
  ASSERT_TRUE(listener);
  os::UniqueFd output = (*listener)->take_output();
  char buffer[16] = {};
  // Reading one byte less than the zeroed buffer holds leaves a terminating zero for `atoi`.
  auto got = os::read_some(output.get(), buffer, sizeof buffer - 1);
  ASSERT_TRUE(got && *got > 0);
  const int port = std::atoi(buffer);
  peer->add_client_config("Host silent\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                          "\n  User root\n  UserKnownHostsFile " + peer->folder() + "/known_hosts\n");
  // Two seconds is far below the listener's sleep of 60, so it is the limit that ends the attempt
  // and not a closed connection. The real port is passed because the whole message is compared.
  auto connection = open_connection(config_host("silent", port), ConnectOptions{std::chrono::seconds(2)});
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message,
            "silent (root@127.0.0.1:" + std::to_string(port) + ") did not answer: connection or SFTP startup timed out");
  EXPECT_EQ(connection.error().kind, ErrorKind::unreachable);
}

TEST_F(SshSessionTest, AnIpv6LiteralIsPassedAsItStands) {
  if (!sshfs_testing::has_ipv6_loopback()) GTEST_FAIL() << "no IPv6 loopback";
  SshdPeer::Options ipv6;
  ipv6.also_ipv6 = true;
  SshdPeer both(ipv6);
  ASSERT_TRUE(both.started()) << both.failure();
  // ssh matches Host patterns against the literal; its port comes from the configuration.
  peer->add_client_config("Host ::1\n  Port " + std::to_string(both.port()) + "\n  IdentityFile " + both.folder() +
                          "/client_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " + both.folder() + "/known_hosts\n");
  ScopedPath path(peer->wrapper_path());
  auto connection = open_connection(ssh_config::SshConfigHost{"root@::1", "root@::1", "root", 22, std::nullopt});
  ASSERT_TRUE(connection) << connection.error().message;
  // The served folder of `both` proves which server answered; the wrapper, and so the recorded
  // arguments, still belong to `peer`.
  EXPECT_EQ((*connection)->login_dir, std::filesystem::canonical(both.served_folder()).string());
  EXPECT_EQ(peer->last_arguments().back(), "sftp");
  EXPECT_EQ(peer->last_arguments()[peer->last_arguments().size() - 2], "root@::1");
  close_connection(**connection);
}

TEST_F(SshSessionTest, WithoutSshOnPathTheProgramCannotStart) {
  testing_support::TempDir empty;
  // PATH now names an empty folder, so the lookup of ssh ends in "No such file or directory",
  // error 2.
  ScopedPath path(empty.str());
  auto connection = open_connection(config_host("testhost", peer->port()));
  ASSERT_FALSE(connection);
  // Nothing ran, so the message names the missing program and not the host.
  EXPECT_EQ(connection.error().message,
            "Cannot start OpenSSH: No such file or directory (os error 2). Install the OpenSSH client and ensure ssh "
            "is on PATH.");
}

}  // namespace
}  // namespace sshfs
