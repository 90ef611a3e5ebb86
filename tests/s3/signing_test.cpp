#include "s3/signing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace s3 {
namespace {

using testing_support::IsOk;

// The four examples of AWS's "Signature Calculations for the Authorization Header" page of the Amazon S3
// API reference (GET object, list objects, get bucket lifecycle, PUT object), with their published
// signatures.
struct PublishedCase {
  const char* name;
  const char* method;
  const char* path;
  const char* query;
  remote::HttpHeaders headers;
  const char* payload_hash;
  const char* signed_headers;
  const char* signature;
};

TEST(S3SigningTest, TheAwsDocumentationExamplesGiveTheirPublishedSignatures) {
  const std::string put_hash = sha256_hex("Welcome to Amazon S3.");
  const std::vector<PublishedCase> cases = {
      {"get object", "GET", "/test.txt", "",
       {{"host", "examplebucket.s3.amazonaws.com"},
        {"range", "bytes=0-9"},
        {"x-amz-content-sha256", std::string(kEmptyPayloadHash)},
        {"x-amz-date", "20130524T000000Z"}},
       kEmptyPayloadHash.data(), "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"list objects", "GET", "/", "max-keys=2&prefix=J",
       {{"host", "examplebucket.s3.amazonaws.com"},
        {"x-amz-content-sha256", std::string(kEmptyPayloadHash)},
        {"x-amz-date", "20130524T000000Z"}},
       kEmptyPayloadHash.data(), "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"bucket lifecycle", "GET", "/", "lifecycle",
       {{"host", "examplebucket.s3.amazonaws.com"},
        {"x-amz-content-sha256", std::string(kEmptyPayloadHash)},
        {"x-amz-date", "20130524T000000Z"}},
       kEmptyPayloadHash.data(), "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"put object", "PUT", "/test%24file.text", "",
       {{"host", "examplebucket.s3.amazonaws.com"},
        {"date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-date", "20130524T000000Z"},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
        {"x-amz-content-sha256", put_hash}},
       put_hash.c_str(), "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = sign_parts({.method = c.method,
                             .path = c.path,
                             .query = c.query,
                             .headers = &c.headers,
                             .payload_hash = c.payload_hash,
                             .region = "us-east-1",
                             .service = "s3",
                             .timestamp = "20130524T000000Z",
                             .access_key = "AKIAIOSFODNN7EXAMPLE",
                             .secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"});
    ASSERT_THAT(parts, IsOk());
    EXPECT_EQ(parts->signed_headers, c.signed_headers);
    EXPECT_EQ(parts->signature, c.signature);
    EXPECT_EQ(parts->authorization, std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/"
                                                 "s3/aws4_request, SignedHeaders=") +
                                         c.signed_headers + ", Signature=" + c.signature);
  }
}

// Cases of AWS's published Signature Version 4 test suite (service "service", region "us-east-1",
// 20150830T123600Z, key AKIDEXAMPLE / wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY), transcribed with their
// expected signatures: the repeated header joins its values with "," under one entry.
TEST(S3SigningTest, TheSignatureSuiteCasesWithRepeatedAndSpacedHeadersPass) {
  struct SuiteCase {
    const char* name;
    remote::HttpHeaders headers;
    const char* signature;
  };
  const std::vector<SuiteCase> cases = {
      {"get-vanilla",
       {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-header-key-duplicate",
       {{"Host", "example.amazonaws.com"},
        {"My-Header1", "value2"},
        {"My-Header1", "value2"},
        {"My-Header1", "value1"},
        {"X-Amz-Date", "20150830T123600Z"}},
       "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
      {"get-header-value-multiline-free trim",
       {{"Host", "example.amazonaws.com"}, {"My-Header1", "   value1  "}, {"My-Header2", "   \"a   b   c\"  "},
        {"X-Amz-Date", "20150830T123600Z"}},
       "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = sign_parts({.method = "GET",
                             .path = "/",
                             .query = "",
                             .headers = &c.headers,
                             .payload_hash = kEmptyPayloadHash,
                             .region = "us-east-1",
                             .service = "service",
                             .timestamp = "20150830T123600Z",
                             .access_key = "AKIDEXAMPLE",
                             .secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"});
    ASSERT_THAT(parts, IsOk());
    EXPECT_EQ(parts->signature, c.signature);
  }
}

Connection media(std::string endpoint, std::string prefix = "") {
  Connection connection;
  connection.endpoint = std::move(endpoint);
  connection.bucket = "media";
  connection.region = "us-east-1";
  connection.prefix = std::move(prefix);
  connection.access_key = "AKIAIOSFODNN7EXAMPLE";
  return connection;
}

TEST(S3SigningTest, KeysAndUrlsEncodeEachSegmentUnreserved) {
  const Connection root = media("http://127.0.0.1:9000/");
  EXPECT_EQ(object_key(media("http://h/", "top/"), "/photos/").value(), "top/photos/");
  EXPECT_EQ(object_key(root, "/").value(), "");
  EXPECT_FALSE(object_key(root, "/a//b").has_value());
  EXPECT_EQ(object_url(root, "a b/c+d~e.txt").value(), "http://127.0.0.1:9000/media/a%20b/c%2Bd~e.txt");
  EXPECT_EQ(object_url(root, "\xC3\xA9").value(), "http://127.0.0.1:9000/media/%C3%A9");
  EXPECT_EQ(object_url(root, std::nullopt).value(), "http://127.0.0.1:9000/media");
  EXPECT_EQ(object_url(root, "").value(), "http://127.0.0.1:9000/media/");
  EXPECT_EQ(object_url(media("https://s3.example/s3/"), "a b/c+d.txt").value(),
            "https://s3.example/s3/media/a%20b/c%2Bd.txt");
  EXPECT_EQ(object_url(media("not a url"), "x").error().message, "S3: invalid endpoint");
}

TEST(S3SigningTest, SignedRequestsCarryHostPortSortedQueryAndTheTokenLast) {
  const auto fixed = [] { return std::chrono::system_clock::from_time_t(1369353600); };  // 2013-05-24
  remote::HttpRequest request{"GET", "http://127.0.0.1:9000/media?list-type=2&encoding-type=url&prefix=&max-keys=1"
                                     "&delimiter=%2F&continuation-token=t%2B1", {}, {}, {}, 0};
  ASSERT_THAT(sign_request(request, media("http://127.0.0.1:9000/"), "secret", "token", kEmptyPayloadHash, fixed),
              IsOk());
  const auto header = [&](const std::string& name) {
    for (const auto& [key, value] : request.headers) {
      if (key == name) return value;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(header("host"), "127.0.0.1:9000");
  EXPECT_EQ(header("x-amz-date"), "20130524T000000Z");
  EXPECT_EQ(header("x-amz-security-token"), "token");
  EXPECT_THAT(header("authorization"),
              ::testing::HasSubstr("/20130524/us-east-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;"
                                   "x-amz-date;x-amz-security-token, Signature="));
  EXPECT_EQ(canonical_query("list-type=2&encoding-type=url&prefix=&max-keys=1&delimiter=%2F&continuation-token=t%2B1"),
            "continuation-token=t%2B1&delimiter=%2F&encoding-type=url&list-type=2&max-keys=1&prefix=");
  EXPECT_EQ(canonical_query("lifecycle&a=b+c"), "a=b%20c&lifecycle=");

  remote::HttpRequest plain{"HEAD", "https://s3.example:443/media/x", {{"user-agent", "Plovik"}}, {}, {}, 0};
  ASSERT_THAT(sign_request(plain, media("https://s3.example/"), "secret", "", kEmptyPayloadHash, fixed), IsOk());
  EXPECT_THAT(plain.headers, ::testing::Contains(::testing::Pair("host", "s3.example")));
  EXPECT_THAT(plain.headers, ::testing::Not(::testing::Contains(::testing::Key("x-amz-security-token"))));

  remote::HttpRequest bad{"GET", "http://127.0.0.1:9000/media/x", {{"if-match", "caf\xC3\xA9"}}, {}, {}, 0};
  EXPECT_EQ(sign_request(bad, media("http://127.0.0.1:9000/"), "secret", "", kEmptyPayloadHash, fixed).error().message,
            "S3: invalid header");
}

}  // namespace
}  // namespace s3
