// The connection commands through the dispatcher. The store is in memory, or, when the program runs under
// keyring_session.sh (PLOVIK_KEYRING_MODE=unlocked), the desktop's Secret Service.
#include "commands/connection_commands.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "harness.h"
#include "os/tcp_socket.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "secrets/memory_store.h"
#include "state/backend.h"
#include "support/s3_peer.h"

namespace commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An unset variable or any value other than "unlocked" selects the store in memory.
bool on_keyring() {
  const char* mode = std::getenv("PLOVIK_KEYRING_MODE");
  return mode != nullptr && std::string(mode) == "unlocked";
}

// Each test gets a new harness over the whole command table. In memory the store starts empty for
// each test; on the keyring it is the session's own store, so the save tests forget what they
// saved.
class ConnectionCommandsTest : public ::testing::Test {
 protected:
  // Runs while harness_ is being constructed, so blocking_ and memory_ have to be declared before
  // it.
  std::shared_ptr<secrets::SecretStore> make_store() {
    if (on_keyring()) return std::make_shared<secrets::SystemSecretStore>(blocking_);
    return memory_;
  }

  Answer invoke(std::string_view name, const nlohmann::json& arguments) {
    return harness_.invoke(name, arguments.dump()).answer;
  }

  // Records a failure when the answer is not a rejection and then returns null, so the caller's
  // comparison fails too but the test goes on to its other checks.
  static nlohmann::json rejection(const Answer& answer) {
    EXPECT_EQ(answer.kind, AnswerKind::rejection) << answer.body;
    return answer.kind == AnswerKind::rejection ? nlohmann::json::parse(answer.body) : nlohmann::json();
  }

  // Written in a form that saving normalizes: the host has capitals and the root ends in a slash.
  // It is const, so tests that need a variant change a copy.
  const nlohmann::json input_{{"host", "FTP.Example.com"}, {"port", 2121}, {"username", "demo"},
                              {"security", "explicit"}, {"root", "/pub/"}};
  runtime::BlockingPool blocking_{2};
  std::shared_ptr<secrets::MemorySecretStore> memory_ = std::make_shared<secrets::MemorySecretStore>();
  runtime::ElasticPool listings_;
  // The runner does the work at once on the calling thread, so these commands need no waiting or
  // joining.
  commands_testing::Harness harness_{command_table([](std::function<void()> work) { work(); }, listings_),
                                     [this](StateRegistry& states) {
                                       states.manage<secrets::SecretStore>(make_store());
                                       // The router has no file systems at all: the connection
                                       // commands tested here work from their arguments and the
                                       // secret store.
                                       states.manage(std::make_shared<state::Backend>(
                                           std::make_shared<router::Router>(router::RouterParts{})));
                                     }};
};

TEST_F(ConnectionCommandsTest, FtpSaveDetailsAndForgetRoundTripWithoutShowingThePassword) {
  // Has a letter outside ASCII, so the round trip covers more than plain text. The checks below
  // look for "s3cr", the part before that letter, which would match whether JSON wrote the letter
  // raw or as an escape.
  const std::string password = "s3cr\u00e9t-pw";
  const Answer saved = invoke("ftp_save", {{"connection", input_}, {"password", password}});
  ASSERT_EQ(saved.kind, AnswerKind::json) << saved.body;
  const auto connection = nlohmann::json::parse(saved.body);
  // FTP.Example.com was stored in lower case, and the root below lost its final slash, from /pub/
  // to /pub.
  EXPECT_EQ(connection["host"], "ftp.example.com");
  EXPECT_EQ(connection["root"], "/pub");
  // The identifier made by saving is the key for details and forget; the test never builds it by
  // hand.
  const std::string target = connection["target"];
  EXPECT_THAT(saved.body, Not(HasSubstr("s3cr")));

  const Answer details = invoke("ftp_details", {{"target", target}});
  ASSERT_EQ(details.kind, AnswerKind::json) << details.body;
  // Compared as text, so details must give the same fields in the same form as the save did.
  EXPECT_EQ(details.body, saved.body);
  EXPECT_THAT(details.body, Not(HasSubstr("s3cr")));

  // Saving again without a password keeps the saved one.
  EXPECT_EQ(invoke("ftp_save", {{"connection", input_}, {"password", nullptr}}).body, saved.body);

  EXPECT_EQ(invoke("ftp_forget", {{"target", target}}), (Answer{AnswerKind::json, "null"}));
  // A forgotten server is answered like one whose credentials cannot be read; there is no separate
  // kind for an unknown target.
  EXPECT_EQ(rejection(invoke("ftp_details", {{"target", target}})),
            (nlohmann::json{{"kind", "authentication"},
                            {"service", "ftp"},
                            {"message", "FTP: saved credentials are unavailable. Edit Server to enter them again"}}));
  // Forgetting a server that was never saved succeeds.
  EXPECT_EQ(invoke("ftp_forget", {{"target", target}}), (Answer{AnswerKind::json, "null"}));
}

// Forget is the exception because its errors carry no service: the same bad identifier is
// "address" with "ftp" from details, but "invalid_input" with a null service from forget.
TEST_F(ConnectionCommandsTest, FtpFailuresAreClassifiedExceptForget) {
  // Right prefix and length but capital letters, which makes it invalid. The same shape with small
  // letters gets as far as the store in the store failure test.
  const std::string upper = "ftp:" + std::string(64, 'A');
  struct Case {
    std::string command;
    nlohmann::json arguments;
    nlohmann::json kind;
    nlohmann::json service;
    std::string message;
  };
  nlohmann::json bad_security = input_;
  // Differs from the accepted "explicit" only in its capital, so the match is case-sensitive.
  bad_security["security"] = "Explicit";
  nlohmann::json bad_host = input_;
  // The bracket is opened but not closed.
  bad_host["host"] = "[::1";
  // The third row leaves the password out. Nothing has been saved for this server, so there is no
  // earlier password to keep and the save is refused.
  const Case cases[] = {
      {"ftp_details", {{"target", upper}}, "address", "ftp", "FTP: invalid connection identifier"},
      {"ftp_forget", {{"target", upper}}, "invalid_input", nullptr, "FTP: invalid connection identifier"},
      {"ftp_save", {{"connection", input_}}, "authentication", "ftp",
       "FTP: saved credentials are unavailable. Edit Server to enter them again"},
      {"ftp_save", {{"connection", bad_security}, {"password", ""}}, "tls", "ftp",
       "FTP: choose explicit TLS, implicit TLS or plain FTP"},
      {"ftp_save", {{"connection", bad_host}, {"password", ""}}, "address", "ftp",
       "FTP: invalid bracketed IPv6 address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejection(invoke(c.command, c.arguments)),
              (nlohmann::json{{"kind", c.kind}, {"service", c.service}, {"message", c.message}}))
        << c.command << " " << c.arguments.dump();
  }
}

// A server test keeps the kind its connection's error has, which the service's rules would have read
// otherwise from the text ("connection failed" reads as unreachable), and names the service.
TEST_F(ConnectionCommandsTest, ATestOfAClosedPortKeepsTheKindOfItsConnectError) {
  auto listener = os::listen_loopback_tcp();
  ASSERT_TRUE(listener.has_value());
  // Read while the listener is still open. Closing it next leaves a port that was just free to
  // bind and that nothing listens on, so a connection to it is refused.
  const std::uint16_t port = os::local_address(listener->get())->port;
  listener->reset();
  nlohmann::json ftp = input_;
  ftp["host"] = "127.0.0.1";
  ftp["port"] = port;
  ftp["security"] = "plain";
  EXPECT_EQ(rejection(invoke("ftp_test", {{"connection", ftp}, {"password", "p"}})),
            (nlohmann::json{{"kind", "refused"}, {"service", "ftp"}, {"message", "FTP: connection failed: Connection refused"}}));
  // The same closed port gives "unreachable" for WebDAV and "refused" for FTP, so the two services
  // are checked separately.
  const auto webdav = rejection(invoke(
      "webdav_test", {{"endpoint", "http://127.0.0.1:" + std::to_string(port) + "/dav/"}, {"username", "u"}, {"password", "p"}}));
  EXPECT_EQ(webdav["kind"], "unreachable") << webdav.dump();
  EXPECT_EQ(webdav["service"], "webdav");
}

TEST_F(ConnectionCommandsTest, StoreFailuresAreThePasswordStoreKind) {
  // The failure is set on the store in memory, which the commands do not use when they run on the
  // keyring.
  if (on_keyring()) GTEST_SKIP() << "needs an injected store failure";
  // A save turns an unavailable store into the "password_store" kind and names the service. The
  // failed forget below stays "other" with a null service, as forget does not classify its errors.
  memory_->fail_with(secrets::StoreError{secrets::StoreErrorKind::unavailable, "Couldn't access platform storage: x"});
  EXPECT_EQ(rejection(invoke("ftp_save", {{"connection", input_}, {"password", "p"}})),
            (nlohmann::json{{"kind", "password_store"},
                            {"service", "ftp"},
                            {"message", "FTP: the system password store is unavailable: Couldn't access platform storage: x"}}));
  memory_->fail_with(secrets::StoreError{secrets::StoreErrorKind::operation_failed, "Platform failure: locked"});
  // Small letters make this a valid identifier, so the command gets past that check and reaches
  // the failing store.
  EXPECT_EQ(rejection(invoke("ftp_forget", {{"target", "ftp:" + std::string(64, 'a')}})),
            (nlohmann::json{{"kind", "other"},
                            {"service", nullptr},
                            {"message", "FTP: cannot remove credentials from the system password store: Platform failure: locked"}}));
}

TEST_F(ConnectionCommandsTest, WebDavSaveDetailsAndForget) {
  const Answer saved =
      invoke("webdav_save", {{"endpoint", "davs://Example.com:443/dav"}, {"username", "u"}, {"password", "pw-9731"}});
  ASSERT_EQ(saved.kind, AnswerKind::json) << saved.body;
  const auto connection = nlohmann::json::parse(saved.body);
  EXPECT_EQ(connection["endpoint"], "https://example.com/dav/");
  EXPECT_THAT(saved.body, Not(HasSubstr("pw-9731")));
  const std::string target = connection["target"];
  EXPECT_EQ(invoke("webdav_details", {{"target", target}}).body, saved.body);
  EXPECT_EQ(invoke("webdav_forget", {{"target", target}}), (Answer{AnswerKind::json, "null"}));

  const std::string upper = "webdav:" + std::string(64, 'A');
  // As with FTP, details classifies the bad identifier and names the service, while forget answers
  // "invalid_input" with none.
  EXPECT_EQ(rejection(invoke("webdav_details", {{"target", upper}})),
            (nlohmann::json{{"kind", "address"}, {"service", "webdav"}, {"message", "WebDAV: invalid connection identifier"}}));
  EXPECT_EQ(rejection(invoke("webdav_forget", {{"target", upper}})),
            (nlohmann::json{{"kind", "invalid_input"}, {"service", nullptr}, {"message", "WebDAV: invalid connection identifier"}}));
  // No password is given and this endpoint was never saved, so there is nothing to fall back on.
  EXPECT_EQ(rejection(invoke("webdav_save", {{"endpoint", "https://h/"}, {"username", "u"}})),
            (nlohmann::json{{"kind", "authentication"},
                            {"service", "webdav"},
                            {"message", "WebDAV: saved credentials are unavailable. Edit Server to enter them again"}}));
}

TEST_F(ConnectionCommandsTest, S3SaveDetailsAndForgetNeverAnswerTheSecrets) {
  const nlohmann::json input{{"endpoint", ""}, {"bucket", "photos"}, {"region", "eu-west-1"}, {"prefix", "/2024/"},
                             {"access_key", "AKIA1"}};
  // The secret key is given but the session token is left out, and with nothing saved there is
  // none to keep. An empty token, as in the listing test, says that there is none.
  EXPECT_EQ(rejection(invoke("s3_save", {{"connection", input}, {"secretKey", "k"}})),
            (nlohmann::json{{"kind", "authentication"},
                            {"service", "s3"},
                            {"message", "S3: saved credentials are unavailable. Unlock the system password store or "
                                        "enter credentials in Edit Server"}}));
  const Answer saved =
      invoke("s3_save", {{"connection", input}, {"secretKey", "secret-5521"}, {"sessionToken", "token-7730"}});
  ASSERT_EQ(saved.kind, AnswerKind::json) << saved.body;
  const auto connection = nlohmann::json::parse(saved.body);
  // The prefix loses its leading slash but keeps the final one, from /2024/ to 2024/, unlike the
  // FTP root, which loses the final one.
  EXPECT_EQ(connection["prefix"], "2024/");
  // The connection was saved with a session token, and the answer tells this by the flag without
  // showing the token.
  EXPECT_EQ(connection["temporary"], true);
  EXPECT_THAT(saved.body, Not(HasSubstr("secret-5521")));
  EXPECT_THAT(saved.body, Not(HasSubstr("token-7730")));
  const std::string target = connection["target"];
  const Answer details = invoke("s3_details", {{"target", target}});
  EXPECT_EQ(details.body, saved.body);
  EXPECT_EQ(invoke("s3_forget", {{"target", target}}), (Answer{AnswerKind::json, "null"}));
  EXPECT_EQ(rejection(invoke("s3_details", {{"target", target}}))["kind"], "authentication");
}

TEST_F(ConnectionCommandsTest, S3TestProvesTheBucketWithOneListingAndNamesAWrongSecret) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  // Endpoint, bucket, region and access key all come from the peer, so the secret key is the only
  // thing that differs between the two calls below.
  const nlohmann::json input{{"endpoint", peer.endpoint()}, {"bucket", peer.keys().bucket},
                             {"region", peer.keys().region}, {"prefix", ""}, {"access_key", peer.keys().access_key}};
  EXPECT_EQ(invoke("s3_test", {{"connection", input}, {"secretKey", peer.keys().secret_key}, {"sessionToken", ""}}),
            (Answer{AnswerKind::json, "null"}));
  // Counted before the second call, which would send a request of its own.
  EXPECT_EQ(peer.log().size(), 1u);
  // The access key is still right, so the peer rejects the signature and not the identity. The
  // command turns that HTTP 403 into "authentication" with advice on what to check.
  const auto refused = rejection(invoke("s3_test", {{"connection", input}, {"secretKey", "wrong"}, {"sessionToken", ""}}));
  EXPECT_EQ(refused["kind"], "authentication");
  EXPECT_EQ(refused["message"], "S3: HTTP 403 (SignatureDoesNotMatch): Authentication failed. Check the access key, "
                                "secret key, region and system clock.");
}

}  // namespace
}  // namespace commands
