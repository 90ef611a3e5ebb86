#include "s3/requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3_fixture.h"
#include "support/matchers.h"

namespace s3 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::IsOk;

base::Result<std::string> get(const Bucket& bucket, const std::string& key, std::size_t limit = kErrorBodyLimit) {
  auto response = send_signed(bucket, make_request("GET", object_url(bucket.connection, key).value()),
                              kEmptyPayloadHash);
  if (!response) return base::fail(std::move(response.error()));
  return read_body(bucket, response->body, limit);
}

TEST(S3RequestsTest, RefusedAnswersGiveOneMessageAndKeepTheConnectedFlag) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  const std::string long_code(64, 'A');
  struct Case {
    const char* name;
    nlohmann::json answer;
    std::string message;
    bool connected_after;
  };
  const std::vector<Case> cases = {
      {"expired token on a 400",
       {{"status", 400}, {"body", "<Error><Code>ExpiredToken</Code><Message>x</Message></Error>"}},
       "S3: HTTP 400 (ExpiredToken): The session token expired or is invalid. Update credentials in Edit Server.",
       false},
      {"403 without body", {{"status", 403}},
       "S3: HTTP 403: Access denied. Check credentials and bucket permissions.", false},
      {"412 precondition",
       {{"status", 412},
        {"body", "<?xml version=\"1.0\"?><Error xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Code>"
                 "PreconditionFailed</Code></Error>"}},
       "S3: HTTP 412 (PreconditionFailed): Destination already exists or the object changed. No overwrite was "
       "attempted.",
       true},
      {"code over 63 characters", {{"status", 500}, {"body", "<Error><Code>" + long_code + "</Code></Error>"}},
       "S3: HTTP 500: Check the S3 endpoint, region and permissions.", true},
      {"error body of 70,000 bytes",
       {{"status", 500}, {"body", "<Error><Code>SlowDown</Code><Message>" + std::string(70'000, 'x') +
                                      "</Message></Error>"}},
       "S3: HTTP 500: Check the S3 endpoint, region and permissions.", true},
      {"root other than Error", {{"status", 503}, {"body", "<Oops><Code>SlowDown</Code></Oops>"}},
       "S3: HTTP 503: Check the S3 endpoint, region and permissions.", true},
      {"region sentence",
       {{"status", 301},
        {"headers", {{"x-amz-bucket-region", "eu-west-1"}}},
        {"body", "<Error><Code>PermanentRedirect</Code></Error>"}},
       "S3: HTTP 301 (PermanentRedirect): The endpoint redirects. Enter the bucket's final regional endpoint; "
       "redirects are not followed. Bucket region: eu-west-1.",
       true},
      {"region with underscore", {{"status", 301}, {"headers", {{"x-amz-bucket-region", "eu_west_1"}}}},
       "S3: HTTP 301: The endpoint redirects. Enter the bucket's final regional endpoint; redirects are not "
       "followed.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bucket bucket = peer_bucket(peer);
    nlohmann::json fault = c.answer;
    fault["key"] = "k";
    peer.fault(fault);
    auto answer = get(bucket, "k");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_EQ(bucket.connected->load(), c.connected_after);
  }
}

TEST(S3RequestsTest, ThePeerVerifiesSignaturesAndRefusesWhatIsWrong) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR, {.session_token = "token-1", .expired_token = "token-0"});
  peer.put("k", "0123456789");
  const auto good = [&] {
    Bucket bucket = peer_bucket(peer);
    return bucket;
  };
  ASSERT_THAT(get(good(), "k"), IsOk());
  EXPECT_EQ(get(good(), "k").value(), "0123456789");

  struct Case {
    const char* name;
    std::function<void(Bucket&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wrong secret", [](Bucket& b) { b.secret_key = secrets::SecretText(std::string_view("other")); },
       "S3: HTTP 403 (SignatureDoesNotMatch): Authentication failed. Check the access key, secret key, region and "
       "system clock."},
      {"wrong access key", [](Bucket& b) { b.connection.access_key = "AKIDOTHER"; },
       "S3: HTTP 403 (InvalidAccessKeyId): Authentication failed. Check the access key, secret key, region and "
       "system clock."},
      {"clock skew",
       [](Bucket& b) { b.clock = [] { return std::chrono::system_clock::now() - std::chrono::minutes(16); }; },
       "S3: HTTP 403 (RequestTimeTooSkewed): Access denied. Check credentials and bucket permissions."},
      {"wrong token", [](Bucket& b) { b.session_token = secrets::SecretText(std::string_view("token-9")); },
       "S3: HTTP 400 (InvalidToken): The session token expired or is invalid. Update credentials in Edit Server."},
      {"expired token", [](Bucket& b) { b.session_token = secrets::SecretText(std::string_view("token-0")); },
       "S3: HTTP 400 (ExpiredToken): The session token expired or is invalid. Update credentials in Edit Server."},
      {"wrong region", [](Bucket& b) { b.connection.region = "eu-west-1"; },
       "S3: HTTP 301 (PermanentRedirect): The endpoint redirects. Enter the bucket's final regional endpoint; "
       "redirects are not followed. Bucket region: us-east-1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bucket bucket = good();
    bucket.session_token = secrets::SecretText(std::string_view("token-1"));
    c.spoil(bucket);
    auto answer = get(bucket, "k");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, c.message);
  }

  Bucket bucket = good();
  bucket.session_token = secrets::SecretText(std::string_view("token-1"));
  remote::HttpRequest put = make_request("PUT", object_url(bucket.connection, "p").value());
  put.body = "tampered";
  auto mismatch = send_signed(bucket, std::move(put), sha256_hex("original"));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message, "S3: HTTP 400 (XAmzContentSHA256Mismatch): Check the S3 endpoint, region and "
                                      "permissions.");
}

TEST(S3RequestsTest, HeadGivesSizeTimeAndTheEtagAsSent) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  peer.put("a/.b", "hello");
  Bucket bucket = peer_bucket(peer);
  auto meta = head_object(bucket, "/a/.b");
  ASSERT_THAT(meta, IsOk());
  EXPECT_EQ(meta->name, ".b");
  EXPECT_TRUE(meta->hidden);
  EXPECT_FALSE(meta->is_dir);
  EXPECT_EQ(meta->size, 5u);
  EXPECT_TRUE(meta->modified.has_value());
  EXPECT_EQ(meta->version_tag, "\"5d41402abc4b2a76b9719d911017c592\"");

  peer.fault({{"method", "HEAD"}, {"key", "a/.b"}, {"etag", "W/\"weak\""}});
  EXPECT_EQ(head_object(bucket, "/a/.b")->version_tag, "W/\"weak\"");

  auto missing = head_object(bucket, "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "S3: HTTP 404: Bucket or object not found.");
  EXPECT_EQ(missing.error().kind, base::ErrorKind::not_found);
  EXPECT_TRUE(bucket.connected->load());

  peer.fault({{"method", "HEAD"}, {"key", "x"}, {"status", 200}, {"headers", {{"Content-Length", "0"}, {"X", "1"}}}});
  EXPECT_EQ(head_object(bucket, "/x")->size, 0u);
}

TEST(S3RequestsTest, EntriesNameTheirLastSegment) {
  EXPECT_EQ(entry_meta("/", true, 0, {}, {}).name, "/");
  EXPECT_EQ(entry_meta("/a/b/", true, 0, {}, {}).name, "b");
  EXPECT_TRUE(entry_meta("/a/.b", false, 3, 7, "\"e\"").hidden);
  EXPECT_EQ(entry_meta("/a/.b", false, 3, 7, "\"e\"").version_tag, "\"e\"");
}

TEST(S3RequestsTest, BodiesStopAtTheirLimitAndTransportFailuresClearTheFlag) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  peer.put("ten", "0123456789");
  Bucket bucket = peer_bucket(peer);
  EXPECT_EQ(get(bucket, "ten", 10).value(), "0123456789");
  auto over = get(bucket, "ten", 9);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "S3: server response is too large");
  EXPECT_TRUE(bucket.connected->load());

  bucket.connection.endpoint = "http://127.0.0.1:1/";
  auto refused = get(bucket, "ten");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message, StartsWith("S3 connection failed: HTTP connection failed: "));
  EXPECT_FALSE(bucket.connected->load());
}

}  // namespace
}  // namespace s3
