#include "s3/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3_fixture.h"
#include "support/matchers.h"

namespace s3 {
namespace {

using ::testing::HasSubstr;
using testing_support::IsOk;

std::string page(const std::string& entries, const std::string& tail = "<IsTruncated>false</IsTruncated>",
                 const std::string& encoding = "<EncodingType>url</EncodingType>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>media</Name>" +
         encoding + tail + entries + "</ListBucketResult>";
}

std::string object(const std::string& key, const std::string& size = "1", const std::string& extra = "") {
  return "<Contents><Key>" + key + "</Key><Size>" + size + "</Size>" + extra + "</Contents>";
}

std::string common(const std::string& prefix) { return "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>"; }

TEST(S3ListingTest, PagesAreReadOrRefusedAsAWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::string prefix;
    std::string failure;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"decoded keys", page(object("d/a%20b%2Bc") + object("d/a+b")), "d/", ""},
      {"unknown encoding", page(object("d/x"), "<IsTruncated>false</IsTruncated>", "<EncodingType>b64</EncodingType>"),
       "d/", "S3: unsupported listing encoding"},
      {"invalid utf-8 key", page(object("d/%FF")), "d/", "S3: invalid key encoding"},
      {"double slash", page(object("d//x")), "", "S3: keys with empty, dot or control-character path components "
                                                 "cannot be represented in this folder view"},
      {"outside prefix", page(object("e/x")), "d/", "S3: server returned an object outside the requested prefix"},
      {"missing key", page("<Contents><Size>1</Size></Contents>"), "", "S3: listing is missing an object key"},
      {"missing size", page("<Contents><Key>x</Key></Contents>"), "", "S3: listing is missing an object size"},
      {"negative size", page(object("x", "-5")), "", "S3: invalid object size"},
      {"prefix equal to request", page(common("d/")), "d/", "S3: invalid common prefix"},
      {"prefix without slash", page(common("d/x")), "d/", "S3: invalid common prefix"},
      {"capitalised truncation", page(object("x"), "<IsTruncated>True</IsTruncated>"), "",
       "S3: listing has no valid truncation state"},
      {"truncated without token", page(object("x"), "<IsTruncated>true</IsTruncated>"), "",
       "S3: truncated listing has no continuation token"},
      {"not a listing", "<Error><Code>x</Code></Error>", "", "S3: Invalid service XML response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_list_bucket_result(c.body, c.prefix);
    if (c.failure.empty()) {
      ASSERT_THAT(result, IsOk());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.failure);
    }
  }
  auto decoded = parse_list_bucket_result(page(object("d/a%20b%2Bc") + object("d/a+b")), "d/").value();
  EXPECT_EQ(decoded.items[0].key, "d/a b+c");
  EXPECT_EQ(decoded.items[1].key, "d/a b") << "the service's form encoding writes a space as +";
  auto literal = parse_list_bucket_result(page(object("a%20b"), "<IsTruncated>false</IsTruncated>", ""), "").value();
  EXPECT_EQ(literal.items[0].key, "a%20b");
}

TEST(S3ListingTest, ItemsKeepSizeTimeEtagAndTheToken) {
  auto result = parse_list_bucket_result(
      page(object("x/", "+5", "<LastModified>2024-01-31T23:59:59.123Z</LastModified><ETag> \"e\" </ETag>") +
               object("x/y", "0", "<LastModified>yesterday</LastModified>") + common("x/z/"),
           "<IsTruncated>true</IsTruncated><NextContinuationToken>t 1</NextContinuationToken>"),
      "x/");
  ASSERT_THAT(result, IsOk());
  ASSERT_EQ(result->items.size(), 3u);
  EXPECT_EQ(result->items[0].size, 5u);
  EXPECT_EQ(result->items[0].modified, 1706745599000) << "whole seconds, as a HEAD answer gives them";
  EXPECT_EQ(result->items[0].etag, "\"e\"");
  EXPECT_EQ(result->items[1].modified, std::nullopt);
  EXPECT_EQ(result->items[1].etag, std::nullopt);
  EXPECT_TRUE(result->items[2].is_prefix);
  EXPECT_EQ(result->next_token, "t 1");
  EXPECT_EQ(parse_rfc3339("2024-01-31T23:59:59+01:00"), 1706741999000);
}

TEST(S3ListingTest, WholeListingsFollowTokensAndStopAtARepeatedOne) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) keys.push_back("k/" + std::to_string(100000 + i));
  peer.control("put", {{"keys", keys}, {"data", ""}});
  peer.put("k/sub/x", "1");
  Bucket bucket = peer_bucket(peer);
  auto all = list_all(bucket, "/", std::nullopt);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 2501u);
  const auto requests = peer.log();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["query"], "list-type=2&encoding-type=url&prefix=&max-keys=1000");
  EXPECT_THAT(requests[1]["query"].get<std::string>(), HasSubstr("&continuation-token="));
  EXPECT_THAT(requests[2]["query"].get<std::string>(), HasSubstr("&continuation-token="));

  auto folders = list_all(bucket, "/k/", std::string("/"));
  ASSERT_THAT(folders, IsOk());
  ASSERT_EQ(folders->size(), 2501u);
  EXPECT_TRUE(folders->back().is_prefix);
  EXPECT_EQ(folders->back().key, "k/sub/");

  peer.fault({{"list", true}, {"times", 5}, {"repeat_token", "same"}});
  auto repeated = list_all(bucket, "/", std::nullopt);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message, "S3: server repeated a listing continuation token");
}

}  // namespace
}  // namespace s3
