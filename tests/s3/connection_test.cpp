/*
 * Checks how typed S3 connection fields become a validated connection, and how that connection is
 * saved and found again. Validation normalizes the endpoint and prefix, then derives `target`, a
 * SHA-256 identifier over endpoint, bucket, region, prefix and access key. Saved secrets are
 * stored under that identifier, so tests pin both the text that is hashed and the checks made on
 * loading. Failures are compared by their whole message, so a change of wording in the connection
 * code must be repeated here.
 */
#include "s3/connection.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "secrets/memory_store.h"
#include "support/matchers.h"

namespace s3 {
namespace {

using secrets::SecretText;
using testing_support::IsOk;

const std::string kBadBucket = "S3: enter a general purpose bucket name (3\u201363 lowercase letters, digits, dots or hyphens)";
const std::string kBadRegion = "S3: enter the bucket region (or the region supplied by your S3 provider)";
const std::string kBadKey = "S3: invalid access key or session token";
const std::string kBadEndpoint = "S3: endpoint must be HTTP(S), without embedded credentials, a query or a fragment";
const std::string kBadPath =
    "S3: keys with empty, dot or control-character path components cannot be represented in this folder view";

// The defaults form a valid connection, so a case names only the fields up to the one it tests.
// The parameters start with the bucket, while `ConnectionInput` starts with the endpoint; the
// return statement reorders them.
ConnectionInput input(std::string bucket = "photos", std::string region = "eu-west-1", std::string endpoint = "",
                      std::string prefix = "", std::string access_key = "AKIA1") {
  return {std::move(endpoint), std::move(bucket), std::move(region), std::move(prefix), std::move(access_key)};
}

base::Result<Credentials> validate(const ConnectionInput& in, std::string_view secret = "s", std::string_view token = "") {
  return validate_input(in, SecretText(secret), SecretText(token));
}

// Gives an empty string for success, so a table can hold accepted and refused input in the same
// column.
template <class T>
std::string message_of(const base::Result<T>& result) {
  return result ? std::string() : result.error().message;
}

TEST(S3ConnectionTest, ValidationTable) {
  struct Case {
    ConnectionInput input;
    std::string secret, token, message;
  };
  // Each row spoils or stretches one field. Bucket length is tested at its upper edge: 63 letters
  // pass, 64 fail. A space inside the secret is accepted, but a line feed in the token is not.
  // Endpoint paths are judged after percent-decoding: `a%2F%2Fb` becomes `a//b`, which has an
  // empty component, and `%FF` is refused because that byte is not valid UTF-8.
  const Case cases[] = {
      {input("ab"), "s", "", kBadBucket},
      {input(std::string(64, 'a')), "s", "", kBadBucket},
      {input(std::string(63, 'a')), "s", "", ""},
      {input("My-Bucket"), "s", "", kBadBucket},
      {input(" photos "), "s", "", ""},
      {input("my..bucket"), "s", "", kBadBucket},
      {input(".photos"), "s", "", kBadBucket},
      {input("photos-"), "s", "", kBadBucket},
      {input("archive--x-s3"), "s", "", kBadBucket},
      {input("192.168.1.1"), "s", "", ""},
      {input("a.-b"), "s", "", ""},
      {input("photos", ""), "s", "", kBadRegion},
      {input("photos", "eu_west_1"), "s", "", kBadRegion},
      {input("photos", "EU-West-1"), "s", "", ""},
      {input("photos", "eu-west-1", "", "", " AKIA"), "s", "", kBadKey},
      {input("photos", "eu-west-1", "", "", "AK\tIA"), "s", "", kBadKey},
      {input("photos", "eu-west-1", "", "", "AK/IA"), "s", "", kBadKey},
      {input(), "with space", "", ""},
      {input(), "s", "line\nfeed", kBadKey},
      {input("photos", "eu-west-1", "s3.example.com"), "s", "", "S3: enter an HTTP(S) endpoint address"},
      {input("photos", "eu-west-1", "ftp://s3.example.com/"), "s", "", kBadEndpoint},
      {input("photos", "eu-west-1", "https://u:p@s3.example.com/"), "s", "", kBadEndpoint},
      {input("photos", "eu-west-1", "https://s3.example.com/?"), "s", "", kBadEndpoint},
      {input("photos", "eu-west-1", "https://s3.example.com/#x"), "s", "", kBadEndpoint},
      {input("photos", "eu-west-1", "https://s3.example.com/%FF"), "s", "", "S3: invalid endpoint path"},
      {input("photos", "eu-west-1", "https://s3.example.com/a%2F%2Fb"), "s", "", kBadPath},
      {input("photos", "eu-west-1", "", "a//b"), "s", "", kBadPath},
      {input("photos", "eu-west-1", "", "a/../b"), "s", "", kBadPath},
  };
  // The typed fields are printed on failure, but the secret and token are not, so rows that differ
  // only in those look alike in the output.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(validate(c.input, c.secret, c.token)), c.message)
        << c.input.bucket << "|" << c.input.region << "|" << c.input.endpoint << "|" << c.input.prefix << "|"
        << c.input.access_key;
  }
}

TEST(S3ConnectionTest, NormalizedFieldsAndTargets) {
  // Scheme and host are lowercased, the default HTTPS port 443 is dropped and the path gains its
  // closing slash. Both spellings must end in one `target`, or the same server would be saved
  // under two identifiers.
  auto typed = validate(input("photos", "eu-west-1", "HTTPS://S3.Example.COM:443/base"));
  auto plain = validate(input("photos", "eu-west-1", "https://s3.example.com/base/"));
  ASSERT_THAT(typed, IsOk());
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(typed->connection.endpoint, "https://s3.example.com/base/");
  EXPECT_EQ(typed->connection.target, plain->connection.target);

  struct Default {
    std::string region, endpoint;
  };
  // The China domain suffix depends on the region starting with `cn-`: `cn-north-1` gets
  // `amazonaws.com.cn`, while `cnx` and `cn` get `amazonaws.com`. Uppercase is lowered only in the
  // host; the region itself stays as typed.
  for (const Default& d : {Default{"cn-north-1", "https://s3.cn-north-1.amazonaws.com.cn/"},
                           Default{"cnx", "https://s3.cnx.amazonaws.com/"}, Default{"cn", "https://s3.cn.amazonaws.com/"},
                           Default{"EU-West-1", "https://s3.eu-west-1.amazonaws.com/"}}) {
    auto credentials = validate(input("photos", d.region));
    ASSERT_THAT(credentials, IsOk()) << d.region;
    EXPECT_EQ(credentials->connection.endpoint, d.endpoint);
    EXPECT_EQ(credentials->connection.region, d.region);
  }

  struct Prefix {
    std::string typed, stored;
  };
  // Slashes at the start go and exactly one stands at the end, so `/photos/2024/` and
  // `photos/2024` are stored alike. A leading space stays, because it is a legal part of an object
  // key.
  for (const Prefix& p : {Prefix{"/photos/2024/", "photos/2024/"}, Prefix{"photos/2024", "photos/2024/"},
                          Prefix{"///", ""}, Prefix{"", ""}, Prefix{" photos", " photos/"}}) {
    auto credentials = validate(input("photos", "eu-west-1", "", p.typed));
    ASSERT_THAT(credentials, IsOk()) << p.typed;
    EXPECT_EQ(credentials->connection.prefix, p.stored);
  }

  // The secret and the token are left out of the identity, so replacing either keeps the same
  // `target` and the saved entry can still be found. A session token only marks the connection as
  // temporary.
  auto secret_a = validate(input(), "a", "");
  auto secret_b = validate(input(), "b", "token");
  ASSERT_THAT(secret_a, IsOk());
  ASSERT_THAT(secret_b, IsOk());
  EXPECT_EQ(secret_a->connection.target, secret_b->connection.target);
  EXPECT_FALSE(secret_a->connection.temporary);
  EXPECT_TRUE(secret_b->connection.temporary);
}

TEST(S3ConnectionTest, IdentityArrayEscapes) {
  // The explicit length 10 counts the access key's characters: the letter, the quote, the
  // backslash and seven control characters.
  Connection connection{"", "https://h/é/", "b", "r", "p/", std::string("a\"\\\b\t\n\f\r\x01\x1f", 10), false};
  EXPECT_EQ(identity_text(connection), R"(["https://h/é/","b","r","p/","a\"\\\b\t\n\f\r\u0001\u001f"])");
  auto credentials = validate(input());
  ASSERT_THAT(credentials, IsOk());
  EXPECT_EQ(credentials->connection.target,
            "s3:" + secrets::sha256_hex(R"(["https://s3.eu-west-1.amazonaws.com/","photos","eu-west-1","","AKIA1"])"));
}

TEST(S3ConnectionTest, LocationPathsAndKeys) {
  // Dots are refused only when a whole component is `.` or `..`, so `.a`, `...` and `a.` pass.
  for (const char* ok : {"/", "/a/b/", "/.a/.../a."}) EXPECT_THAT(check_location_path(ok), IsOk()) << ok;
  // The last two end in control characters: DEL, and U+0085 written as its two UTF-8 bytes.
  for (const char* bad : {"", "a/b", "/a//b", "/a/../b", "/a\x7f", "/a\xc2\x85"}) {
    EXPECT_EQ(message_of(check_location_path(bad)), kBadPath) << bad;
  }
  // The prefix is cut off and a leading slash put in its place, so `photos/2024/` becomes `/2024/`
  // and keeps the slash that marks a folder.
  EXPECT_EQ(location_path_of_key("photos/", "photos/a.jpg").value(), "/a.jpg");
  EXPECT_EQ(location_path_of_key("photos/", "photos/").value(), "/");
  EXPECT_EQ(location_path_of_key("photos/", "photos/2024/").value(), "/2024/");
  // The prefix must match byte for byte, closing slash included, so neither `photos` nor
  // `Photos/a.jpg` lies inside `photos/`.
  EXPECT_EQ(message_of(location_path_of_key("photos/", "photos")), "S3: object is outside the connection prefix");
  EXPECT_EQ(message_of(location_path_of_key("photos/", "Photos/a.jpg")), "S3: object is outside the connection prefix");
  EXPECT_EQ(message_of(location_path_of_key("photos/", "photos/a//b.jpg")), kBadPath);
  EXPECT_EQ(message_of(location_path_of_key("photos/", "photos/./a")), kBadPath);
}

TEST(S3ConnectionTest, SavedConnectionsAndMissingSecrets) {
  secrets::MemorySecretStore store;
  auto credentials = validate(input(), "saved-secret", "saved-token");
  ASSERT_THAT(credentials, IsOk());
  const std::string target = credentials->connection.target;
  const std::string unavailable =
      "S3: saved credentials are unavailable. Unlock the system password store or enter credentials in Edit Server";

  // Must run before anything is saved. `nullopt` asks for the stored value, which does not exist
  // yet, while a given `SecretText` counts as typed.
  EXPECT_EQ(message_of(auth::resolve_input(store, input(), std::nullopt, SecretText(std::string_view("")))),
            unavailable);
  EXPECT_EQ(message_of(auth::resolve_input(store, input(), SecretText(std::string_view("")), SecretText(std::string_view("")))),
            "S3: enter a secret access key");
  ASSERT_THAT(secrets::save_saved(store, kSavedKind, *credentials), IsOk());

  // The two secrets are resolved separately: the typed key wins, the token comes from the store,
  // and `temporary` follows from that stored token.
  auto token_from_store = auth::resolve_input(store, input(), SecretText(std::string_view("new")), std::nullopt);
  ASSERT_THAT(token_from_store, IsOk());
  EXPECT_EQ(token_from_store->secret_key.view(), "new");
  EXPECT_EQ(token_from_store->session_token.view(), "saved-token");
  EXPECT_TRUE(token_from_store->connection.temporary);
  EXPECT_EQ(message_of(auth::resolve_input(store, input(), SecretText(std::string_view("")), std::nullopt)),
            "S3: enter a secret access key");

  struct Case {
    std::string stored, message;
  };
  // Only the tail of the inner `connection` object: each case puts the opening and `target` before
  // it and the secrets after it.
  const std::string fields = R"("endpoint":"https://s3.eu-west-1.amazonaws.com/","bucket":"photos","region":"eu-west-1","prefix":"","access_key":"AKIA1","temporary":false})";
  // The first entry loads although its stored target is `s3:x`, since the identifier is worked out
  // from the fields. The second lacks `session_token`. The third names `AKIA2`, which hashes to
  // another identifier than the one it is stored under.
  const Case cases[] = {
      {R"({"connection":{"target":"s3:x",)" + fields + R"(,"secret_key":"k","session_token":""})", ""},
      {R"({"connection":{"target":"s3:x",)" + fields + R"(,"secret_key":"k"})", "S3: invalid saved connection"},
      {R"({"connection":{"target":"s3:x",)" + std::string(fields).replace(fields.find("AKIA1"), 5, "AKIA2") +
           R"(,"secret_key":"k","session_token":""})",
       "S3: saved connection does not match its identifier"},
  };
  for (const Case& c : cases) {
    // Overwrites the entry of the case before, as all of them use the same `target`.
    ASSERT_TRUE(store.set("Plovik S3", target, SecretText(std::string_view(c.stored))));
    auto loaded = auth::load_connection(store, target);
    EXPECT_EQ(message_of(loaded), c.message) << c.stored;
    if (loaded) {
      EXPECT_EQ(loaded->connection.target, target);
    }
  }
  // A SHA-256 in hex has 64 digits; 63 is one too few.
  EXPECT_EQ(message_of(auth::load_connection(store, "s3:" + std::string(63, 'a'))), "S3: invalid connection identifier");
}

}  // namespace
}  // namespace s3
