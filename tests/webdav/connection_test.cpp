/*
 * Checks how a WebDAV connection is built from an endpoint, a username and a password, and how it
 * is saved and found again. make_connection normalizes the endpoint and derives from it and the
 * username the target, which names the record in the secret store. load_connection goes the other
 * way and must arrive at the same target from what was stored. resolve_input starts from typed
 * input and falls back on the saved password when none is given. Most cases are tables of input
 * and expected message.
 */
#include "webdav/connection.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "secrets/memory_store.h"
#include "support/matchers.h"
#include "webdav/paths.h"

namespace webdav {
namespace {

using secrets::SecretText;
using testing_support::IsOk;

SecretText secret(std::string_view text) { return SecretText(text); }

// Success gives an empty string, so a table can hold accepted and refused inputs in one column: an
// expected message of "" means the call must succeed.
template <class T>
std::string message_of(const base::Result<T>& result) {
  return result ? std::string() : result.error().message;
}

TEST(WebDavConnectionTest, EndpointsNormalizeAsTheUrlStandardSays) {
  std::ifstream file(PLOVIK_URL_CASES);
  std::stringstream text;
  text << file.rdbuf();
  // The rows come from a JSON file named at build time. Each has an endpoint and either its
  // normalized form and target, or a null normalized form when the endpoint must be refused.
  const auto cases = nlohmann::json::parse(text.str())["dav"];
  // Without this check an empty list would let the test pass with nothing tested.
  ASSERT_FALSE(cases.empty());
  for (const auto& row : cases) {
    const std::string endpoint = row["endpoint"];
    auto credentials = make_connection(endpoint, "u", secret(""));
    if (row["normalized"].is_null()) {
      EXPECT_FALSE(credentials) << endpoint;
    } else {
      ASSERT_THAT(credentials, IsOk()) << endpoint;
      EXPECT_EQ(credentials->connection.endpoint, row["normalized"].get<std::string>()) << endpoint;
      EXPECT_EQ(credentials->connection.target, row["target"].get<std::string>()) << endpoint;
    }
  }
}

TEST(WebDavConnectionTest, ValidationMessages) {
  const std::string query = "WebDAV: use an HTTP(S) address without a query, fragment or embedded credentials";
  struct Case {
    std::string endpoint, username, message;
  };
  // Addresses that do not parse, such as port 99999 above the limit of 65535, get the first
  // message; those that parse but have an unsuitable scheme or part get the second. Escapes are
  // judged after decoding: %2F becomes a slash inside a name, %0A a line break, and %FF is a byte
  // that UTF-8 never contains. The last two rows show that an empty username and one with spaces
  // around it are accepted.
  const Case cases[] = {
      {"h/dav", "u", "WebDAV: enter an HTTP or HTTPS address"},
      {"https://", "u", "WebDAV: enter an HTTP or HTTPS address"},
      {"http://h:99999/", "u", "WebDAV: enter an HTTP or HTTPS address"},
      {"WebDAV://h/", "u", query},
      {"ftp://h/", "u", query},
      {"file:///tmp", "u", query},
      {"http://h/?", "u", query},
      {"http://h/#x", "u", query},
      {"http://user:pw@h/", "u", query},
      {"http://h/a%2Fb/", "u", "WebDAV: invalid resource address"},
      {"http://h/a%0Ab/", "u", "WebDAV: invalid resource address"},
      {"http://h/a%FFb/", "u", "WebDAV: invalid UTF-8 in resource address"},
      {"http://h/", "a:b", "WebDAV: the username cannot contain a colon or control characters"},
      {"http://h/", "a\tb", "WebDAV: the username cannot contain a colon or control characters"},
      {"http://h/", "", ""},
      {"http://h/", " a ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(make_connection(c.endpoint, c.username, secret(""))), c.message) << c.endpoint;
  }
}

TEST(WebDavConnectionTest, IdentityIsTheEndpointAZeroByteAndTheUsername) {
  auto empty = make_connection("http://h/dav", "", secret(""));
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->connection.target,
            "webdav:" + secrets::sha256_hex(std::string("http://h/dav/") + std::string(1, '\0')));
  // The username keeps its case, so "a" and "A" are two connections with separate saved records.
  auto lower = make_connection("http://h/dav", "a", secret(""));
  auto upper = make_connection("http://h/dav", "A", secret(""));
  ASSERT_THAT(lower, IsOk());
  ASSERT_THAT(upper, IsOk());
  EXPECT_NE(lower->connection.target, upper->connection.target);
}

TEST(WebDavConnectionTest, DecodeResourcePath) {
  // Repeated slashes collapse and the final one goes: "//a%20b//c/" becomes "/a b/c".
  EXPECT_EQ(decode_resource_path("//a%20b//c/").value(), "/a b/c");
  EXPECT_EQ(decode_resource_path("/").value(), "/");
  // The escapes decode to "..", so a parent step cannot be hidden by encoding it in either letter
  // case.
  EXPECT_EQ(message_of(decode_resource_path("/%2e%2E/")), "WebDAV: invalid resource address");
  // C2 85 is valid UTF-8 for U+0085, a control character outside ASCII, and is refused like the
  // ASCII ones.
  EXPECT_EQ(message_of(decode_resource_path("/%C2%85/")), "WebDAV: invalid resource address");
}

TEST(WebDavConnectionTest, LoadConnectionProvesTheSavedRecordInEitherForm) {
  secrets::MemorySecretStore store;
  auto made = make_connection("https://h/dav/", "u", secret("pw"));
  ASSERT_THAT(made, IsOk());
  const std::string target = made->connection.target;
  struct Case {
    std::string stored, message;
  };
  const Case cases[] = {
      {R"({"connection":{"target":")" + target + R"(","endpoint":"https://h/dav/","username":"u"},"password":"pw"})", ""},
      {R"([["webdav:wrong","https://H/dav","u"],"pw"])", ""},
      {R"({"connection":{"target":")" + target + R"(","endpoint":"https://h/other/","username":"u"},"password":"pw"})",
       "WebDAV: saved connection does not match its identifier"},
      {"[1]", "WebDAV: invalid saved connection"},
      {R"({"connection":{"target":"t","endpoint":"ftp://h/","username":"u"},"password":"pw"})",
       "WebDAV: use an HTTP(S) address without a query, fragment or embedded credentials"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store.set("Plovik WebDAV", target, secret(c.stored)));
    auto loaded = load_connection(store, target);
    EXPECT_EQ(message_of(loaded), c.message) << c.stored;
    if (loaded) {
      EXPECT_EQ(loaded->connection.target, target);
      EXPECT_EQ(loaded->password.view(), "pw");
    }
  }
  // The length is that of a SHA-256 in hexadecimal, yet the upper-case digits make it no valid
  // identifier.
  EXPECT_EQ(message_of(load_connection(store, "webdav:" + std::string(64, 'F'))),
            "WebDAV: invalid connection identifier");
  // The loop left its last, faulty record under this target, so a good one is put back before
  // resolving.
  ASSERT_TRUE(store.set("Plovik WebDAV", target, secret(cases[0].stored)));
  // davs is taken as https and the missing slash is added, which gives the target of the saved
  // record; with no password typed, the saved one is used.
  auto resolved = resolve_input(store, "davs://h/dav", "u", std::nullopt);
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(resolved->password.view(), "pw");
  // Another username gives another target, under which nothing is stored.
  EXPECT_EQ(message_of(resolve_input(store, "davs://h/dav", "v", std::nullopt)),
            "WebDAV: saved credentials are unavailable. Edit Server to enter them again");
}

}  // namespace
}  // namespace webdav
