/*
 * Checks how typed connection fields become validated credentials and how a saved record is turned
 * back into them, all without a server. `validate_input` normalizes the host and the root and
 * fills in `target`, the identifier of the connection. The saved-record tests file JSON under that
 * target in a memory store and read it back through `auth::load_connection` and
 * `auth::resolve_input`. Failures are compared by their full message, so a change of wording
 * breaks these tests.
 */
#include "ftp/connection.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ftp/paths.h"
#include "secrets/memory_store.h"
#include "support/matchers.h"

namespace ftp {
namespace {

using secrets::SecretText;
using testing_support::IsOk;

// The defaults pass validation together with an ordinary host, so a case spells out just the
// fields it is about.
ConnectionInput input(std::string host, std::uint16_t port = 21, std::string username = "demo",
                      std::string security = "explicit", std::string root = "") {
  return {std::move(host), port, std::move(username), std::move(security), std::move(root)};
}

SecretText secret(std::string_view text) { return SecretText(text); }

// Turns success into the empty string, which lets one column of a table hold both accepted and
// refused cases.
std::string message_of(const base::Result<Credentials>& result) {
  return result ? std::string() : result.error().message;
}

TEST(FtpConnectionTest, IdentityOfTheKnownConnection) {
  auto credentials = validate_input(input("::1", 2121, "demo", "explicit", "/pub"), secret("pw"));
  ASSERT_THAT(credentials, IsOk());
  const std::string identity = identity_text(credentials->connection);
  // The identity and the target are pinned character by character: saved passwords are filed under
  // the target, so one that came out differently for the same fields would no longer find its
  // record.
  EXPECT_EQ(identity, R"({"host":"::1","port":2121,"username":"demo","security":"explicit","root":"/pub"})");
  EXPECT_EQ(identity.size(), 80u);
  EXPECT_EQ(credentials->connection.target, "ftp:00b845edc8dd1b8b30d2a1593013a9ae870aea3bdd1fc6bacae7c5fa8473ae5c");
}

TEST(FtpConnectionTest, HostsNormalizeAsTheUrlStandardSays) {
  std::ifstream file(PLOVIK_URL_CASES);
  std::stringstream text;
  text << file.rdbuf();
  const auto cases = nlohmann::json::parse(text.str())["ftp"];
  // With an empty table the loop would pass without checking a single host.
  ASSERT_FALSE(cases.empty());
  for (const auto& row : cases) {
    const std::string host = row["host"];
    auto credentials = validate_input(input(host), secret(""));
    // A null `normalized` marks a host that must be refused. The other rows give the stored form
    // of the host and the target that results with the default port, user, security and root of
    // `input`.
    if (row["normalized"].is_null()) {
      EXPECT_FALSE(credentials) << host;
    } else {
      ASSERT_THAT(credentials, IsOk()) << host;
      EXPECT_EQ(credentials->connection.host, row["normalized"].get<std::string>()) << host;
      EXPECT_EQ(credentials->connection.target, row["target"].get<std::string>()) << host;
    }
  }
}

TEST(FtpConnectionTest, ValidationTable) {
  struct Case {
    ConnectionInput input;
    std::string password;
    std::string message;  // empty: accepted
  };
  const std::string host_or_port = "FTP: enter a host name and a port from 1 to 65535";
  const std::string bracketed = "FTP: invalid bracketed IPv6 address";
  const std::string invalid_host = "FTP: invalid host name or port";
  const std::string credentials_rule = "FTP: enter a username; credentials cannot contain control characters";
  // A bad host gets one of three messages. Unpaired or empty brackets, or a zone inside brackets,
  // give `bracketed`; blanks (the no-break space too), `/` and `@` give `host_or_port`; other text
  // that is no host, such as `host:21`, gives `invalid_host`.
  const Case cases[] = {
      {input("[::1"), "", bracketed},
      {input("::1]"), "", bracketed},
      {input("[]"), "", bracketed},
      {input("[fe80::1%eth0]"), "", bracketed},
      {input("fe80::1%eth0"), "", invalid_host},
      {input("   "), "", host_or_port},
      {input("a b"), "", host_or_port},
      {input("a\u00a0b"), "", host_or_port},
      {input("host/x"), "", host_or_port},
      {input("user@host"), "", host_or_port},
      {input("host", 0), "", host_or_port},
      {input("host", 65535), "", ""},
      {input("host:21"), "", invalid_host},
      {input("ex<ample"), "", invalid_host},
      {input("host", 21, "demo", "Explicit"), "", "FTP: choose explicit TLS, implicit TLS or plain FTP"},
      {input("host", 21, "demo", "plain"), "", ""},
      {input("host", 21, ""), "", credentials_rule},
      {input("host", 21, "de\tmo"), "", credentials_rule},
      {input("host", 21, "de mo"), "", ""},
      {input("host"), "p\nw", credentials_rule},
      {input("host", 21, "demo", "implicit", "pub"), "", "FTP: enter an absolute slash-separated path without control characters"},
      {input("host", 21, "demo", "implicit", "/a\\b"), "", "FTP: enter an absolute slash-separated path without control characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(validate_input(c.input, secret(c.password))), c.message) << c.input.host << " "
                                                                                   << c.input.username;
  }
}

TEST(FtpConnectionTest, NormalizedFieldsAndIdentity) {
  // The two inputs differ in blanks, letter case and password and must still share one target: the
  // password takes no part in it, so changing a password keeps the same saved entry.
  auto spaced = validate_input(input("  Example.COM "), secret(""));
  auto plain = validate_input(input("example.com"), secret("other"));
  ASSERT_THAT(spaced, IsOk());
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(spaced->connection.host, "example.com");
  EXPECT_EQ(spaced->connection.target, plain->connection.target);

  struct Root {
    std::string typed, stored;
  };
  // The root is resolved as text. In `/a/./b/../c/` the `.` is dropped, `..` takes `b` away and
  // the last slash goes, which leaves `/a/c`; a `..` at the top has nothing to remove. An empty
  // root stays empty and is not turned into `/`.
  for (const Root& root : {Root{"", ""}, Root{"/", "/"}, Root{"/a/./b/../c/", "/a/c"}, Root{"/../x//y", "/x/y"}}) {
    auto credentials = validate_input(input("h", 21, "demo", "plain", root.typed), secret(""));
    ASSERT_THAT(credentials, IsOk());
    EXPECT_EQ(credentials->connection.root, root.stored) << root.typed;
  }
  auto quoted = validate_input(input("h", 21, "a\"b\\c"), secret(""));
  ASSERT_THAT(quoted, IsOk());
  EXPECT_THAT(identity_text(quoted->connection), ::testing::HasSubstr(R"("username":"a\"b\\c")"));
}

class FtpSavedTest : public ::testing::Test {
 protected:
  // Files `text` under the target that the default input for `ftp.example.com` yields. The tests
  // pass an empty text just to learn the target, then overwrite the entry with the record they
  // need.
  std::string save(const std::string& text) {
    auto credentials = validate_input(input("ftp.example.com"), secret("pw"));
    EXPECT_THAT(credentials, IsOk());
    target_ = credentials->connection.target;
    EXPECT_TRUE(store_.set("Plovik FTP", target_, secret(text)));
    return target_;
  }
  std::string record(const std::string& target, const std::string& host, const std::string& password = "pw") {
    return R"({"connection":{"target":")" + target + R"(","host":")" + host +
           R"(","port":21,"username":"demo","security":"explicit","root":""},"password":")" + password + R"("})";
  }

  secrets::MemorySecretStore store_;
  std::string target_;
};

TEST_F(FtpSavedTest, LoadConnectionProvesTheSavedRecord) {
  const std::string target = save("");
  struct Case {
    std::string stored;
    std::string message;
  };
  // The record is judged by its fields, not by the `target` text inside it: the second case
  // carries a wrong text and a host in other letter case and still loads, while the third carries
  // the right text with another host and is refused.
  const Case cases[] = {
      {record(target, "ftp.example.com"), ""},
      {record("ftp:wrong", "FTP.Example.com"), ""},
      {record(target, "other.example.com"), "FTP: saved connection does not match its identifier"},
      {"{}", "FTP: invalid saved connection"},
      {"not json", "FTP: invalid saved connection"},
      {record(target, "ftp.example.com", "p\\u0007w"), "FTP: enter a username; credentials cannot contain control characters"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_.set("Plovik FTP", target, secret(c.stored)));
    auto loaded = auth::load_connection(store_, target);
    EXPECT_EQ(message_of(loaded), c.message) << c.stored;
    if (loaded) {
      EXPECT_EQ(loaded->connection.target, target);
      EXPECT_EQ(loaded->password.view(), "pw");
    }
  }
  // Upper-case digits make the identifier itself invalid. The one with 64 times `e` is well formed
  // but has no record, which is a different failure.
  EXPECT_EQ(message_of(auth::load_connection(store_, "ftp:" + std::string(64, 'A'))),
            "FTP: invalid connection identifier");
  EXPECT_EQ(message_of(auth::load_connection(store_, "ftp:" + std::string(64, 'e'))),
            "FTP: saved credentials are unavailable. Edit Server to enter them again");
}

TEST_F(FtpSavedTest, ResolveInputUsesTheGivenOrTheSavedPassword) {
  const std::string target = save("");
  ASSERT_TRUE(store_.set("Plovik FTP", target, secret(record(target, "ftp.example.com", "saved"))));
  // An empty password that was given still counts as given and wins over the saved one;
  // `std::nullopt` is what asks the store.
  auto given = auth::resolve_input(store_, input("ftp.example.com"), secret(""));
  ASSERT_THAT(given, IsOk());
  EXPECT_EQ(given->password.view(), "");
  auto from_store = auth::resolve_input(store_, input("ftp.example.com"), std::nullopt);
  ASSERT_THAT(from_store, IsOk());
  EXPECT_EQ(from_store->password.view(), "saved");
  // Another host means another target, so the password saved for `ftp.example.com` is not offered
  // to it.
  EXPECT_EQ(message_of(auth::resolve_input(store_, input("other.example.com"), std::nullopt)),
            "FTP: saved credentials are unavailable. Edit Server to enter them again");
  EXPECT_EQ(message_of(auth::resolve_input(store_, input("ftp.example.com"), secret("a\x7f"))),
            "FTP: password cannot contain control characters");
}

}  // namespace
}  // namespace ftp
