// The S3 location against the answers the service's API reference publishes: the ListObjectsV2 examples (a
// whole bucket, max-keys with a prefix, a prefix with a delimiter, a continuation), the optional elements a
// server may add or leave out, the url encoding type, and the REST error documents. Each answer is served by
// the loopback peer in place of its own, so the request that asked for it is checked too: its query, in the
// order written, and the headers that sign it. A server that answers as the reference documents is read so.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3/listing.h"
#include "s3/objects.h"
#include "s3_fixture.h"
#include "support/matchers.h"

namespace s3 {
namespace {

using testing_support::IsOk;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char* kNamespaced = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n";

ListItem object_item(std::string key, std::uint64_t size, std::optional<std::string> etag,
                     std::optional<std::int64_t> modified) {
  return ListItem{modified, std::move(key), std::move(etag), size, false};
}

ListItem prefix_item(std::string key) { return ListItem{std::nullopt, std::move(key), std::nullopt, 0, true}; }

// The first example of the reference: every object of a bucket, pretty-printed, an empty <Prefix/>.
std::string whole_bucket(const char* root_open) {
  return std::string(kDeclaration) + root_open + R"(  <Name>bucket</Name>
  <Prefix/>
  <KeyCount>2</KeyCount>
  <MaxKeys>1000</MaxKeys>
  <IsTruncated>false</IsTruncated>
  <Contents>
    <Key>my-image.jpg</Key>
    <LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>"fba9dede5f27731c9771645a39863328"</ETag>
    <Size>434234</Size>
    <StorageClass>STANDARD</StorageClass>
  </Contents>
  <Contents>
    <Key>my-third-image.jpg</Key>
    <LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>"1b2cf535f27731c974343645a3985328"</ETag>
    <Size>64994</Size>
    <StorageClass>STANDARD_IA</StorageClass>
  </Contents>
</ListBucketResult>)";
}

const std::vector<ListItem> kWholeBucketItems = {
    object_item("my-image.jpg", 434234, "\"fba9dede5f27731c9771645a39863328\"", 1255369830000),
    object_item("my-third-image.jpg", 64994, "\"1b2cf535f27731c974343645a3985328\"", 1255369830000),
};

struct ListingCase {
  const char* name;
  std::string path;
  std::optional<std::string> delimiter;
  std::optional<std::string> token;
  int max_keys;
  std::string query;  // as sent, in the order written
  std::string body;
  std::vector<ListItem> items;
  std::optional<std::string> next_token;
  std::string failure;  // empty: the page is read
};

std::vector<ListingCase> listing_cases() {
  return {
      {"whole bucket", "/", {}, {}, 1000, "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       whole_bucket(kNamespaced), kWholeBucketItems, {}, ""},
      {"whole bucket without the namespace", "/", {}, {}, 1000, "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       whole_bucket("<ListBucketResult>\n"), kWholeBucketItems, {}, ""},
      {"root in another namespace", "/", {}, {}, 1000, "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       whole_bucket("<ListBucketResult xmlns=\"http://example.com/doc/\">\n"), {}, {},
       "S3: Invalid service XML response"},
      {"max-keys and a prefix, StartAfter echoed", "/E", {}, {}, 3,
       "list-type=2&encoding-type=url&prefix=E&max-keys=3",
       std::string(kDeclaration) + kNamespaced + R"(  <Name>quotes</Name>
  <Prefix>E</Prefix>
  <StartAfter>ExampleGuide.pdf</StartAfter>
  <KeyCount>1</KeyCount>
  <MaxKeys>3</MaxKeys>
  <IsTruncated>false</IsTruncated>
  <Contents>
    <Key>ExampleObject.txt</Key>
    <LastModified>2013-09-17T18:07:53.000Z</LastModified>
    <ETag>"599bab3ed2c697f1d26842727561fd94"</ETag>
    <Size>857</Size>
    <StorageClass>REDUCED_REDUNDANCY</StorageClass>
  </Contents>
</ListBucketResult>)",
       {object_item("ExampleObject.txt", 857, "\"599bab3ed2c697f1d26842727561fd94\"", 1379441273000)}, {}, ""},
      {"a prefix and a delimiter: the folder marker and two common prefixes", "/photos/2006/", "/", {}, 1000,
       "list-type=2&encoding-type=url&prefix=photos%2F2006%2F&max-keys=1000&delimiter=%2F",
       std::string(kDeclaration) + kNamespaced + R"(  <Name>example-bucket</Name>
  <Prefix>photos/2006/</Prefix>
  <KeyCount>3</KeyCount>
  <MaxKeys>1000</MaxKeys>
  <Delimiter>/</Delimiter>
  <IsTruncated>false</IsTruncated>
  <Contents>
    <Key>photos/2006/</Key>
    <LastModified>2016-04-30T23:51:29.000Z</LastModified>
    <ETag>"d41d8cd98f00b204e9800998ecf8427e"</ETag>
    <Size>0</Size>
    <StorageClass>STANDARD</StorageClass>
  </Contents>

  <CommonPrefixes>
    <Prefix>photos/2006/February/</Prefix>
  </CommonPrefixes>
  <CommonPrefixes>
    <Prefix>photos/2006/January/</Prefix>
  </CommonPrefixes>
</ListBucketResult>)",
       {object_item("photos/2006/", 0, "\"d41d8cd98f00b204e9800998ecf8427e\"", 1462060289000),
        prefix_item("photos/2006/February/"), prefix_item("photos/2006/January/")},
       {}, ""},
      {"a continuation: the token sent encoded, the next one kept as written", "/", {},
       "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=", 1000,
       "list-type=2&encoding-type=url&prefix=&max-keys=1000&continuation-token="
       "1ueGcxLPRx1Tr%2FXYExHnhbYLgveDs2J%2Fwm36Hy4vbOwM%3D",
       std::string(kDeclaration) + kNamespaced + R"(  <Name>bucket</Name>
  <Prefix></Prefix>
  <ContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</ContinuationToken>
  <NextContinuationToken>2vR+kd9oPq0mXwN8fZ/7Gt1Hs4yLcBaE3u6Jq5iTzWA=</NextContinuationToken>
  <KeyCount>1</KeyCount>
  <MaxKeys>1000</MaxKeys>
  <IsTruncated>true</IsTruncated>
  <Contents>
    <Key>happyface.jpg</Key>
    <LastModified>2014-11-21T19:40:05.000Z</LastModified>
    <ETag>"70ee1738b6b21e2c8a43f3a5ab0eee71"</ETag>
    <Size>11</Size>
    <StorageClass>STANDARD</StorageClass>
  </Contents>
</ListBucketResult>)",
       {object_item("happyface.jpg", 11, "\"70ee1738b6b21e2c8a43f3a5ab0eee71\"", 1416598805000)},
       "2vR+kd9oPq0mXwN8fZ/7Gt1Hs4yLcBaE3u6Jq5iTzWA=", ""},
      // As a server sends it on the wire: one line, the ETag's quotes as entities, the owner (fetch-owner),
      // checksums and a restore status inside an object, all of which the listing does not need.
      {"owner, checksums and restore status", "/", {}, {}, 1000,
       "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       std::string(kDeclaration) + "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
       "<Name>bucket</Name><Prefix></Prefix><KeyCount>1</KeyCount><MaxKeys>1000</MaxKeys>"
       "<EncodingType>url</EncodingType><IsTruncated>false</IsTruncated><Contents><Key>report.pdf</Key>"
       "<LastModified>2023-06-01T08:15:00.000Z</LastModified><ETag>&quot;a5e2f1c0b7d3e4f9a8c6b5d4e3f2a1b0-2&quot;"
       "</ETag><ChecksumAlgorithm>CRC32</ChecksumAlgorithm><ChecksumAlgorithm>SHA256</ChecksumAlgorithm>"
       "<ChecksumType>COMPOSITE</ChecksumType><Size>10485760</Size><Owner><DisplayName>owner</DisplayName>"
       "<ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a</ID></Owner>"
       "<StorageClass>GLACIER</StorageClass><RestoreStatus><IsRestoreInProgress>false</IsRestoreInProgress>"
       "<RestoreExpiryDate>2023-07-01T00:00:00.000Z</RestoreExpiryDate></RestoreStatus></Contents>"
       "</ListBucketResult>",
       {object_item("report.pdf", 10485760, "\"a5e2f1c0b7d3e4f9a8c6b5d4e3f2a1b0-2\"", 1685607300000)}, {}, ""},
      {"only the required elements of an object", "/", {}, {}, 1000,
       "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       std::string(kNamespaced) + "<Name>bucket</Name><IsTruncated>false</IsTruncated>"
       "<Contents><Key>bare</Key><Size>7</Size></Contents></ListBucketResult>",
       {object_item("bare", 7, {}, {})}, {}, ""},
      {"an empty bucket", "/", {}, {}, 1000, "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       std::string(kDeclaration) + kNamespaced + "<Name>bucket</Name><Prefix></Prefix><KeyCount>0</KeyCount>"
       "<MaxKeys>1000</MaxKeys><EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>"
       "</ListBucketResult>",
       {}, {}, ""},
      // The url encoding type as the service writes it: a space as "+", a "+" as %2B, everything outside
      // the unreserved characters and "/" percent-encoded, in keys, common prefixes, Prefix and Delimiter.
      {"url encoding type: form-encoded keys and prefixes", "/my docs/", "/", {}, 1000,
       "list-type=2&encoding-type=url&prefix=my%20docs%2F&max-keys=1000&delimiter=%2F",
       std::string(kDeclaration) + kNamespaced + "<Name>bucket</Name><Prefix>my+docs/</Prefix>"
       "<KeyCount>6</KeyCount><MaxKeys>1000</MaxKeys><Delimiter>%2F</Delimiter><EncodingType>url</EncodingType>"
       "<IsTruncated>false</IsTruncated>"
       "<Contents><Key>my+docs/a+b.txt</Key><Size>1</Size></Contents>"
       "<Contents><Key>my+docs/a%2Bb.txt</Key><Size>2</Size></Contents>"
       "<Contents><Key>my+docs/100%25.csv</Key><Size>3</Size></Contents>"
       "<Contents><Key>my+docs/test_file%283%29.png</Key><Size>4</Size></Contents>"
       "<Contents><Key>my+docs/%ED%95%9C%EA%B8%80.txt</Key><Size>5</Size></Contents>"
       "<CommonPrefixes><Prefix>my+docs/run+books/</Prefix></CommonPrefixes>"
       "</ListBucketResult>",
       {object_item("my docs/a b.txt", 1, {}, {}), object_item("my docs/a+b.txt", 2, {}, {}),
        object_item("my docs/100%.csv", 3, {}, {}), object_item("my docs/test_file(3).png", 4, {}, {}),
        object_item("my docs/\xED\x95\x9C\xEA\xB8\x80.txt", 5, {}, {}), prefix_item("my docs/run books/")},
       {}, ""},
      {"url encoding type: a control character stays refused", "/", {}, {}, 1000,
       "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       std::string(kNamespaced) + "<Name>bucket</Name><EncodingType>url</EncodingType>"
       "<IsTruncated>false</IsTruncated><Contents><Key>line%0Abreak</Key><Size>1</Size></Contents>"
       "</ListBucketResult>",
       {}, {},
       "S3: keys with empty, dot or control-character path components cannot be represented in this folder view"},
      // A server that ignores list-type=2 answers the first version: truncated, but with a marker only.
      {"a first-version answer to a truncated listing", "/", {}, {}, 1000,
       "list-type=2&encoding-type=url&prefix=&max-keys=1000",
       std::string(kNamespaced) + "<Name>bucket</Name><Prefix></Prefix><Marker></Marker>"
       "<NextMarker>a</NextMarker><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>"
       "<Contents><Key>a</Key><Size>1</Size></Contents></ListBucketResult>",
       {}, {}, "S3: truncated listing has no continuation token"},
  };
}

bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Host, date, payload hash and the authorization that signs them, as every request of the location has.
void expect_signed_headers(const nlohmann::json& request, const testing_support::S3Peer& peer,
                           const std::string& payload_hash, const std::string& signed_headers) {
  const auto& headers = request["headers"];
  EXPECT_EQ(headers.value("host", ""), "127.0.0.1:" + std::to_string(peer.port()));
  const std::string date = headers.value("x-amz-date", "");
  EXPECT_TRUE(date.size() == 16 && is_digits(date.substr(0, 8)) && date[8] == 'T' && is_digits(date.substr(9, 6)) &&
              date[15] == 'Z')
      << date;
  EXPECT_EQ(headers.value("x-amz-content-sha256", ""), payload_hash);
  const std::string start = "AWS4-HMAC-SHA256 Credential=" + peer.keys().access_key + "/" + date.substr(0, 8) + "/" +
                            peer.keys().region + "/s3/aws4_request, SignedHeaders=" + signed_headers + ", Signature=";
  const std::string authorization = headers.value("authorization", "");
  ASSERT_TRUE(authorization.starts_with(start)) << authorization;
  const std::string signature = authorization.substr(start.size());
  EXPECT_TRUE(signature.size() == 64 && std::all_of(signature.begin(), signature.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
              }))
      << authorization;
}

TEST(S3PublishedAnswersTest, ListingPagesAreAskedForAndReadAsTheReferenceShowsThem) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  Bucket bucket = peer_bucket(peer);
  for (const ListingCase& c : listing_cases()) {
    SCOPED_TRACE(c.name);
    peer.fault({{"method", "GET"}, {"list", true}, {"listing", c.body}});
    auto page = list_objects(bucket, c.path, c.delimiter, c.token, c.max_keys);
    const auto log = peer.log();
    ASSERT_FALSE(log.empty());
    const auto& request = log.back();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/" + peer.keys().bucket);
    EXPECT_EQ(request["query"], c.query);
    EXPECT_EQ(request["status"], 200) << "the peer checked the signature of the query as sent";
    expect_signed_headers(request, peer, std::string(kEmptyPayloadHash), "host;x-amz-content-sha256;x-amz-date");
    if (!c.failure.empty()) {
      ASSERT_FALSE(page.has_value());
      EXPECT_EQ(page.error().message, c.failure);
      continue;
    }
    ASSERT_THAT(page, IsOk());
    EXPECT_EQ(page->items, c.items);
    EXPECT_EQ(page->next_token, c.next_token);
  }
}

TEST(S3PublishedAnswersTest, ErrorDocumentsGiveTheirCodeKindAndConnectedState) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  struct Case {
    const char* name;
    int status;
    std::string body;
    nlohmann::json headers;
    std::string message;
    base::ErrorKind kind;
    bool connected_after;
  };
  const std::vector<Case> cases = {
      {"NoSuchKey", 404,
       std::string(kDeclaration) + "<Error>\n  <Code>NoSuchKey</Code>\n  <Message>The resource you requested does "
       "not exist</Message>\n  <Resource>/mybucket/myfoto.jpg</Resource> \n  <RequestId>4442587FB7D0A2F9"
       "</RequestId>\n</Error>",
       nlohmann::json::object(), "S3: HTTP 404 (NoSuchKey): Bucket or object not found.", base::ErrorKind::not_found,
       true},
      {"NoSuchBucket", 404,
       std::string(kDeclaration) + "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist"
       "</Message><BucketName>media</BucketName><RequestId>9C8B2E1A4D7F3B60</RequestId><HostId>"
       "nH0zR6tkGq1bPj9yVbS2gW3u5xL7eF0aC4dM8iK=</HostId></Error>",
       nlohmann::json::object(), "S3: HTTP 404 (NoSuchBucket): Bucket or object not found.",
       base::ErrorKind::not_found, true},
      {"AccessDenied", 403,
       std::string(kDeclaration) + "<Error><Code>AccessDenied</Code><Message>Access Denied</Message><RequestId>"
       "656c76696e6727732072657175657374</RequestId><HostId>Uuag1LuByRx9e6j5Onimru9pO4ZVKnJ2Qz7/C1NPcfTWAtRPfTaOFg"
       "==</HostId></Error>",
       nlohmann::json::object(),
       "S3: HTTP 403 (AccessDenied): Access denied. Check credentials and bucket permissions.",
       base::ErrorKind::permission, false},
      {"SignatureDoesNotMatch with the string to sign", 403,
       std::string(kDeclaration) + "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we "
       "calculated does not match the signature you provided. Check your key and signing method.</Message>"
       "<AWSAccessKeyId>AKIAIOSFODNN7EXAMPLE</AWSAccessKeyId><StringToSign>AWS4-HMAC-SHA256\n20130524T000000Z\n"
       "20130524/us-east-1/s3/aws4_request\n7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972"
       "</StringToSign><SignatureProvided>f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"
       "</SignatureProvided><CanonicalRequest>GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\n"
       "</CanonicalRequest><RequestId>4442587FB7D0A2F9</RequestId></Error>",
       nlohmann::json::object(),
       "S3: HTTP 403 (SignatureDoesNotMatch): Authentication failed. Check the access key, secret key, region and "
       "system clock.",
       base::ErrorKind::permission, false},
      {"PreconditionFailed with its condition, in the namespace", 412,
       std::string(kDeclaration) + "<Error xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Code>"
       "PreconditionFailed</Code><Message>At least one of the pre-conditions you specified did not hold</Message>"
       "<Condition>If-None-Match</Condition><RequestId>0A49CE4060975EAC</RequestId></Error>",
       nlohmann::json::object(),
       "S3: HTTP 412 (PreconditionFailed): Destination already exists or the object changed. No overwrite was "
       "attempted.",
       base::ErrorKind::already_exists, true},
      {"SlowDown", 503,
       std::string(kDeclaration) + "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message>"
       "<RequestId>2F5B8E3C1A7D9046</RequestId></Error>",
       nlohmann::json::object(), "S3: HTTP 503 (SlowDown): Check the S3 endpoint, region and permissions.",
       base::ErrorKind::other, true},
      {"InternalError", 500,
       std::string(kDeclaration) + "<Error><Code>InternalError</Code><Message>We encountered an internal error. "
       "Please try again.</Message></Error>",
       nlohmann::json::object(), "S3: HTTP 500 (InternalError): Check the S3 endpoint, region and permissions.",
       base::ErrorKind::other, true},
      {"PermanentRedirect with the bucket's endpoint", 301,
       std::string(kDeclaration) + "<Error><Code>PermanentRedirect</Code><Message>The bucket you are attempting to "
       "access must be addressed using the specified endpoint. Please send all future requests to this endpoint."
       "</Message><Endpoint>media.s3.eu-central-1.amazonaws.com</Endpoint><Bucket>media</Bucket></Error>",
       {{"x-amz-bucket-region", "eu-central-1"}},
       "S3: HTTP 301 (PermanentRedirect): The endpoint redirects. Enter the bucket's final regional endpoint; "
       "redirects are not followed. Bucket region: eu-central-1.",
       base::ErrorKind::other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bucket bucket = peer_bucket(peer);
    nlohmann::json headers = c.headers;
    headers["Content-Type"] = "application/xml";
    peer.fault({{"method", "GET"}, {"list", true}, {"status", c.status}, {"body", c.body}, {"headers", headers}});
    auto page = list_objects(bucket, "/", std::string("/"), std::nullopt, 1);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().message, c.message);
    EXPECT_EQ(page.error().kind, c.kind);
    EXPECT_EQ(bucket.connected->load(), c.connected_after);
  }
}

// The object requests carry what makes them safe: a PUT that never replaces, a GET and a DELETE of the
// version seen, each key segment encoded in the path, the real payload hash signed.
TEST(S3PublishedAnswersTest, ObjectRequestsNameTheKeyPathStyleAndCarryTheirConditions) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  Bucket bucket = peer_bucket(peer, "team/");
  const std::string path = "/a b/c+d~\xC3\xA9.txt";
  const std::string raw_path = "/media/team/a%20b/c%2Bd~%C3%A9.txt";
  remote::HttpRequest body;
  body.body = "hello";
  auto etag = put_object(bucket, std::move(body), path, sha256_hex("hello"), 5);
  ASSERT_THAT(etag, IsOk());
  EXPECT_EQ(*etag, "\"5d41402abc4b2a76b9719d911017c592\"");
  auto reader = get_object(bucket, path);
  ASSERT_THAT(reader, IsOk());
  reader->stream.reset();
  ASSERT_THAT(delete_object(bucket, path, *etag), IsOk());

  struct Expected {
    const char* method;
    std::string payload_hash;
    std::string signed_headers;
    std::string condition;  // "name: value", or empty
  };
  const std::vector<Expected> expected = {
      {"PUT", sha256_hex("hello"), "host;if-none-match;x-amz-content-sha256;x-amz-date", "if-none-match: *"},
      {"HEAD", std::string(kEmptyPayloadHash), "host;x-amz-content-sha256;x-amz-date", ""},
      {"GET", std::string(kEmptyPayloadHash), "host;if-match;x-amz-content-sha256;x-amz-date", "if-match: " + *etag},
      {"DELETE", std::string(kEmptyPayloadHash), "host;if-match;x-amz-content-sha256;x-amz-date",
       "if-match: " + *etag},
  };
  const auto log = peer.log();
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].method);
    EXPECT_EQ(log[i]["method"], expected[i].method);
    EXPECT_EQ(log[i]["path"], raw_path);
    EXPECT_EQ(log[i]["query"], "");
    EXPECT_LT(log[i]["status"].get<int>(), 300);
    expect_signed_headers(log[i], peer, expected[i].payload_hash, expected[i].signed_headers);
    if (!expected[i].condition.empty()) {
      const std::size_t colon = expected[i].condition.find(": ");
      EXPECT_EQ(log[i]["headers"].value(expected[i].condition.substr(0, colon), ""),
                expected[i].condition.substr(colon + 2));
    }
  }
}

}  // namespace
}  // namespace s3
