/*
 * Runs login() against two kinds of server. The vsftpd tests cover real TLS, folders and refusals,
 * while ScriptedServer plays back fixed answers from a thread, for replies and command orders that
 * have to be exact. A scripted test gives the answers, logs in with the server's credentials, and
 * then calls finish() to get the lines the client sent. The connector is built anew for each
 * login, so no TLS settings carry over between them.
 */
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/login.h"
#include "os/tcp_socket.h"
#include "os/unix_socket.h"
#include "vsftpd_peer.h"

namespace ftp::protocol {
namespace {

using ftp_testing::VsftpdSuite;

// The certificate test depends on the configuration being made here on each call: it unsets
// SSL_CERT_FILE just before and restores it just after.
std::shared_ptr<Connector> make_connector() {
  auto config = tls_client_config();
  EXPECT_TRUE(config.has_value());
  return std::make_shared<Connector>(*config);
}

class VsftpdLogin : public VsftpdSuite {};

// No folder is given, so the login folder must be the one the server starts in. Protection is
// checked twice, in the flag and on the stream itself, so that the flag cannot claim TLS over a
// plain stream.
TEST_F(VsftpdLogin, LogsInPlainExplicitAndImplicit) {
  for (const char* security : {"plain", "explicit", "implicit"}) {
    SCOPED_TRACE(security);
    auto control = login(peer->credentials(security), make_connector(), std::nullopt, nullptr);
    ASSERT_TRUE(control.has_value()) << control.error().message;
    EXPECT_EQ(control->login_directory, peer->served_folder());
    EXPECT_EQ(control->is_protected, std::string(security) != "plain");
    EXPECT_EQ(control->reader.stream().is_tls(), std::string(security) != "plain");
    EXPECT_EQ(control->peer.host_text(), "127.0.0.1");
  }
}

TEST_F(VsftpdLogin, EntersTheGivenFolder) {
  Credentials credentials = peer->credentials("explicit", "127.0.0.1");
  credentials.connection.root = peer->served_folder() + "/pub";
  auto control = login(credentials, make_connector(), std::nullopt, nullptr);
  ASSERT_TRUE(control.has_value()) << control.error().message;
  EXPECT_EQ(control->login_directory, peer->served_folder() + "/pub");

  // The folder passed as an argument wins over the root in the credentials, which still names the
  // existing "pub".
  auto missing = login(credentials, make_connector(), peer->served_folder() + "/missing", nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "FTP: open root folder: not found, permission denied or name unavailable (550)");
}

TEST_F(VsftpdLogin, RefusesAnUntrustedCertificateAndAClosedPort) {
  // Copied, because the pointer from getenv may not outlive the unsetenv below. The variable must
  // be set at this point, as a string cannot be built from null.
  const std::string trusted = std::getenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_FILE");
  auto untrusted = login(peer->credentials("implicit"), make_connector(), std::nullopt, nullptr);
  // Restored before the first ASSERT, which would leave the test early and let later logins run
  // without the certificate.
  setenv("SSL_CERT_FILE", trusted.c_str(), 1);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().message.starts_with("FTP: TLS certificate or handshake failed: "))
      << untrusted.error().message;
  EXPECT_TRUE(untrusted.error().loses_connection());

  Credentials closed = peer->credentials("plain", "127.0.0.1");
  // Listening for a moment yields a port number that was free; closing the listener before the
  // login makes the connection be refused.
  auto listener = os::listen_loopback_tcp();
  ASSERT_TRUE(listener.has_value());
  closed.connection.port = os::local_address(listener->get())->port;
  listener->reset();
  auto refused = login(closed, make_connector(), std::nullopt, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "FTP: connection failed: Connection refused");
  EXPECT_EQ(refused.error().error_kind, base::ErrorKind::refused);
}

// A one-connection FTP server on loopback that answers each received line from a script, recording the
// lines. It ends after its last answer, closing the connection.
class ScriptedServer {
 public:
  // Each step: the greeting (for the first) or the answer to the next received line.
  explicit ScriptedServer(std::vector<std::string> answers) {
    // The listener is open before the constructor returns, so port_ is known and a client can
    // connect even if the thread has not reached its accept yet.
    auto listener = os::listen_loopback_tcp();
    EXPECT_TRUE(listener.has_value());
    port_ = os::local_address(listener->get())->port;
    thread_ = std::thread([this, answers = std::move(answers), listener = std::move(*listener)]() mutable {
      auto accepted = os::accept_connection(listener.get());
      if (!accepted || !*accepted) return;
      // The stream is plain and stays so; an "explicit" row therefore has to fail before any TLS
      // handshake.
      Stream stream(std::move(**accepted), nullptr);
      std::string pending;
      // Answer 0 is the greeting and waits for nothing; each later one waits for a line. Six
      // answers thus record at most five lines.
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i > 0) {
          // A read may bring part of a line or more than one, so bytes are gathered until a CRLF
          // and the rest is kept for the next step. For "USER user\r\n" the end is 9: nine
          // characters are recorded and eleven erased.
          while (pending.find("\r\n") == std::string::npos) {
            char buffer[512];
            auto count = stream.read_some(buffer, sizeof buffer, deadline_after(kIoLimit));
            if (!count || *count == 0) return;
            pending.append(buffer, *count);
          }
          const std::size_t end = pending.find("\r\n");
          received_.push_back(pending.substr(0, end));
          pending.erase(0, end + 2);
        }
        if (!stream.write_all(answers[i], deadline_after(kIoLimit))) return;
      }
    });
  }
  // The thread uses this object, so it must be joined before the members go away.
  ~ScriptedServer() { finish(); }

  // Waits for the script's end; the lines received.
  const std::vector<std::string>& finish() {
    // The thread fills received_ without a lock, so it may be read only after the join. The
    // joinable test lets the destructor call this again after a test has done so.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

  Credentials credentials(const std::string& security) const {
    Credentials credentials;
    credentials.connection = Connection{"", "127.0.0.1", port_, "user", security, ""};
    credentials.password = secrets::SecretText(std::string_view("secret"));
    return credentials;
  }

 private:
  std::uint16_t port_ = 0;
  std::vector<std::string> received_;
  std::thread thread_;
};

// The greeting brings 120 and 220 together: the client must read on after 120 without sending
// anything. A 502 to OPTS is tolerated. In the PWD answer the doubled quote stands for one, and
// "/./c/.." resolves away, leaving /home/a"b.
TEST(ScriptedLogin, FollowsTheCommandOrder) {
  ScriptedServer server({"120 wait\r\n220 ready\r\n", "331 password\r\n", "230 in\r\n", "200 binary\r\n",
                         "502 no\r\n", "257 \"/home/a\"\"b/./c/..\" here\r\n"});
  auto control = login(server.credentials("plain"), make_connector(), std::nullopt, nullptr);
  ASSERT_TRUE(control.has_value()) << control.error().message;
  EXPECT_EQ(control->login_directory, "/home/a\"b");
  EXPECT_EQ(server.finish(), (std::vector<std::string>{"USER user", "PASS secret", "TYPE I", "OPTS UTF8 ON", "PWD"}));
}

// A 230 straight after USER ends the sign-in, so PASS must not appear. With a root set, CWD comes
// before PWD, so the folder reported is the one entered.
TEST(ScriptedLogin, SendsNoPasswordWhenUserSuffices) {
  ScriptedServer server({"220 ready\r\n", "230 no password needed\r\n", "200 binary\r\n", "200 utf8\r\n",
                         "250 cwd\r\n", "257 \"/srv\"\r\n"});
  Credentials credentials = server.credentials("plain");
  credentials.connection.root = "/srv";
  auto control = login(credentials, make_connector(), std::nullopt, nullptr);
  ASSERT_TRUE(control.has_value()) << control.error().message;
  EXPECT_EQ(server.finish(), (std::vector<std::string>{"USER user", "TYPE I", "OPTS UTF8 ON", "CWD /srv", "PWD"}));
}

TEST(ScriptedLogin, FailsOnSecond120AndOnPlaintextAfterAuth) {
  struct Case {
    std::vector<std::string> answers;
    const char* security;
    const char* message;
  };
  // A 550 to OPTS fails the login, unlike the 502 above. In the AUTH row "220 extra" arrives
  // together with the 234; text sent before the handshake must not be taken for a protected reply,
  // so the login stops there. "C:/x" fails for want of a leading slash.
  const std::vector<Case> cases = {
      {{"120 wait\r\n120 still\r\n"}, "plain", "FTP: connect: server rejected the operation (120)"},
      {{"421 busy\r\n"}, "plain", "FTP: connect: connection failed (421)"},
      {{"220 ready\r\n", "234 go\r\n220 extra"}, "explicit", "FTP: unexpected plaintext after AUTH TLS"},
      {{"220 ready\r\n", "331 pw\r\n", "530 no\r\n"}, "plain", "FTP: sign in: authentication failed (530)"},
      {{"220 ready\r\n", "332 account\r\n"}, "plain", "FTP: sign in: server rejected the operation (332)"},
      {{"220 ready\r\n", "230 in\r\n", "200 ok\r\n", "550 no\r\n"}, "plain",
       "FTP: set UTF-8 names: not found, permission denied or name unavailable (550)"},
      {{"220 ready\r\n", "230 in\r\n", "200 ok\r\n", "200 ok\r\n", "257 \"C:/x\"\r\n"}, "plain",
       "FTP: enter an absolute slash-separated path without control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedServer server(c.answers);
    auto control = login(server.credentials(c.security), make_connector(), std::nullopt, nullptr);
    ASSERT_FALSE(control.has_value());
    EXPECT_EQ(control.error().message, c.message);
  }
}

}  // namespace
}  // namespace ftp::protocol
