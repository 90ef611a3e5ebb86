/*
 * Tests the reading of WebDAV listings at two levels. The first tests hand XML text to
 * parse_multistatus together with the collection's address and the address that answered, without
 * a network. The PropfindTest cases send real requests through propfind and stat_resource to a
 * scripted HTTP server, which covers the status, encoding, size and redirect rules around the
 * parser. Small helpers build the XML: response() makes one entry, multistatus() wraps entries in
 * the root element, and kFolder marks an entry as a folder.
 */
#include "webdav/multistatus.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/pool.h"
#include "support/http_peer.h"
#include "support/matchers.h"
#include "webdav/webdav_fs.h"
#include "webdav_servers.h"

namespace webdav {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::IsOk;

/// One response element: href, then a propstat with the given props and status.
std::string response(const std::string& href, const std::string& props = "<d:resourcetype/>",
                     const std::string& status = "HTTP/1.1 200 OK") {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props + "</d:prop><d:status>" + status +
         "</d:status></d:propstat></d:response>";
}

// The d prefix is bound to the DAV: namespace here, so pieces made by response() are valid only
// inside this wrapper.
std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

const std::string kFolder = "<d:resourcetype><d:collection/></d:resourcetype>";

// The result is dereferenced unchecked, so the text must be an address that parses.
remote::Url url(const std::string& text) { return *remote::parse_url(text); }

std::vector<std::string> paths_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

class MultistatusTest : public ::testing::Test {
 protected:
  base::Result<std::vector<vfs::FileMeta>> parse(const std::string& responses,
                                                 const std::string& answered = "http://h/dav/Docs/") {
    return parse_multistatus(multistatus(responses), url("http://h/dav/"), url(answered));
  }
};

TEST_F(MultistatusTest, EveryFormOfAddressNamesTheSameEntry) {
  // The four forms are a full URL, the same with the default port 80 written out, an absolute
  // path, and a name relative to the folder that answered.
  for (const char* href : {"http://h/dav/Docs/a.txt", "http://h:80/dav/Docs/a.txt", "/dav/Docs/a.txt", "a.txt"}) {
    auto entries = parse(response(href));
    ASSERT_THAT(entries, IsOk()) << href;
    EXPECT_THAT(paths_of(*entries), ::testing::ElementsAre("/Docs/a.txt")) << href;
  }
}

TEST_F(MultistatusTest, OnlyTheResourceAndItsMembersInsideTheCollectionRemain) {
  // Eleven responses go in and four remain, in the order of the answer. Dropped are Sub/b.txt,
  // which lies one level too deep, the path outside the collection, the other host, the addresses
  // with a query, a fragment or a username, and the second a.txt.
  auto entries = parse(response("/dav/Docs/", kFolder) + response("/dav/Docs/a.txt") + response("/dav/Docs/Sub/", kFolder) +
                       response("/dav/Docs/Sub/b.txt") + response("/other/x") + response("http://elsewhere/dav/Docs/c") +
                       response("/dav/Docs/d?x=1") + response("/dav/Docs/e#f") + response("http://u@h/dav/Docs/g") +
                       response("/dav/Docs/a.txt") + response("/dav/Docs/.hidden"));
  ASSERT_THAT(entries, IsOk());
  EXPECT_THAT(paths_of(*entries), ::testing::ElementsAre("/Docs", "/Docs/a.txt", "/Docs/Sub", "/Docs/.hidden"));
  // The folder that was asked is kept as an entry of its own, without its final slash; telling it
  // from its members is left to the caller.
  EXPECT_EQ((*entries)[0].name, "Docs");
  EXPECT_TRUE((*entries)[0].is_dir);
  EXPECT_TRUE((*entries)[2].is_dir);
  EXPECT_FALSE((*entries)[1].hidden);
  EXPECT_TRUE((*entries)[3].hidden);

  // The collection itself has no last path segment to take a name from, so both its path and its
  // name are "/".
  auto root = parse(response("/dav/", kFolder), "http://h/dav/");
  ASSERT_THAT(root, IsOk());
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ((*root)[0].path, "/");
  EXPECT_EQ((*root)[0].name, "/");
}

TEST_F(MultistatusTest, PropertiesComeFromTheFirstSuccessfulPropThatHasThem) {
  // Spaces around the length and the tag are trimmed, and a plus sign before the digits is
  // accepted.
  const std::string props =
      "<d:resourcetype/><d:getcontentlength> +1234 </d:getcontentlength>"
      "<d:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</d:getlastmodified><d:getetag> \"abc\" </d:getetag>";
  auto entries = parse(response("/dav/Docs/a", props));
  ASSERT_THAT(entries, IsOk());
  EXPECT_EQ((*entries)[0].size, 1234u);
  // Times are milliseconds since 1970: the date is 784111777 seconds, times 1000.
  EXPECT_EQ((*entries)[0].modified, std::optional<std::int64_t>(784111777000));
  // The quotes belong to the tag and are kept.
  EXPECT_EQ((*entries)[0].version_tag, std::optional<std::string>("\"abc\""));

  // A 404 propstat counts for nothing; missing or odd values give 0, no time and no tag.
  const std::string split =
      "<d:response><d:href>/dav/Docs/b</d:href>"
      "<d:propstat><d:prop><d:resourcetype/><d:getcontentlength>1 2</d:getcontentlength>"
      "<d:getlastmodified>1994-11-06</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
      "<d:propstat><d:prop><d:getetag>\"x\"</d:getetag></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
      "</d:response>";
  // A negative length is treated like an unreadable one: it gives size 0, and the entry stays in
  // the listing.
  auto odd = parse(split + response("/dav/Docs/c", "<d:resourcetype/><d:getcontentlength>-5</d:getcontentlength>"));
  ASSERT_THAT(odd, IsOk());
  EXPECT_EQ((*odd)[0].size, 0u);
  EXPECT_EQ((*odd)[0].modified, std::nullopt);
  EXPECT_EQ((*odd)[0].version_tag, std::nullopt);
  EXPECT_EQ((*odd)[1].size, 0u);
}

TEST_F(MultistatusTest, AddressesDecodeToLocationPaths) {
  // "%20" decodes to a space, while "%zz" is no valid escape and stays as written, so "50%zz"
  // keeps its name.
  auto spaced = parse(response("/dav/Docs/My%20Files/", kFolder) + response("/dav/Docs/50%zz"));
  ASSERT_THAT(spaced, IsOk());
  EXPECT_THAT(paths_of(*spaced), ::testing::ElementsAre("/Docs/My Files", "/Docs/50%zz"));
  // A decoded slash would turn one name into two path steps, so a%2Fb is refused. The error fails
  // the listing as a whole; the entry is not skipped.
  EXPECT_THAT(parse(response("/dav/Docs/a%2Fb")), FailsWith(ErrorKind::invalid_input, "WebDAV: invalid resource address"));
  EXPECT_THAT(parse(response("/dav/Docs/%FF")),
              FailsWith(ErrorKind::invalid_input, "WebDAV: invalid UTF-8 in resource address"));
}

TEST_F(MultistatusTest, FaultyAnswersFailWhole) {
  struct Row {
    std::string body;
    std::string message;
  };
  // An entry without an address, or with an error status of its own, fails the listing. In the
  // third row the type stands only in a 404 propstat, which does not count, and the successful one
  // has just a tag. The last three rows have the root element in another namespace, in none, and
  // left unclosed.
  const Row rows[] = {
      {multistatus("<d:response><d:propstat/></d:response>"), "WebDAV: response is missing its resource address"},
      {multistatus("<d:response><d:href>/dav/Docs/x</d:href><d:status>HTTP/1.1 403 Forbidden</d:status></d:response>"),
       "WebDAV: resource unavailable (HTTP/1.1 403 Forbidden)"},
      {multistatus(response("/dav/Docs/x", kFolder, "HTTP/1.1 404 Not Found") +
                   response("/dav/Docs/x", "<d:getetag>\"t\"</d:getetag>")),
       "WebDAV: server did not provide the resource type"},
      {"<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"urn:other\"/>", "WebDAV: Invalid service XML response"},
      {"<?xml version=\"1.0\"?><multistatus/>", "WebDAV: Invalid service XML response"},
      {"<d:multistatus xmlns:d=\"DAV:\">", "WebDAV: Invalid service XML response"},
  };
  for (const Row& row : rows) {
    auto entries = parse_multistatus(row.body, url("http://h/dav/"), url("http://h/dav/Docs/"));
    ASSERT_FALSE(entries) << row.body;
    EXPECT_EQ(entries.error().message, row.message);
  }
}

// Runs requests against a scripted server that plays a collection at /dav/. The order of the
// members matters: server_ is built from pool_ and from the address of peer_, so both come before
// it.
class PropfindTest : public ::testing::Test {
 protected:
  // Port 0 means the server did not start; failing here keeps the test bodies from running against
  // it.
  void SetUp() override { ASSERT_GT(peer_.port(), 0) << "the scripted HTTP server did not start"; }

  runtime::ElasticPool pool_;
  testing_support::ScriptedHttpServer peer_{PLOVIK_PEERS_DIR};
  Server server_ = webdav_testing::server_at(pool_, peer_.url("/dav/"), "u", "p");
};

TEST_F(PropfindTest, TheRequestIsTheFixedOneAndOnlyAMultiStatusAnswerCounts) {
  const std::string body = multistatus(response("/dav/f"));
  // The body is a valid listing and the status a success, so the refusal rests on the status 200
  // alone.
  peer_.script(nlohmann::json::array({{{"status", 200}, {"body", body}}}));
  EXPECT_THAT(propfind(server_, "/f", "0"),
              FailsWith(ErrorKind::other, "WebDAV: expected a Multi-Status response to PROPFIND"));
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "PROPFIND");
  EXPECT_EQ(requests[0]["headers"]["depth"], "0");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/xml; charset=utf-8");
  // The size is checked on both sides, as received by the server and as the constant, so a change
  // to the request body must be made here knowingly.
  EXPECT_EQ(requests[0]["body_size"], 165);
  EXPECT_EQ(kPropfindBody.size(), 165u);

  // The two bytes are the UTF-8 form of U+00FF. Sent as Latin-1 the character becomes the single
  // byte FF, which is not valid UTF-8.
  peer_.script(nlohmann::json::array({{{"status", 207}, {"encoding", "latin-1"},
                                        {"body", "<d:multistatus xmlns:d=\"DAV:\">\xC3\xBF</d:multistatus>"}}}));
  EXPECT_THAT(propfind(server_, "/f", "0"), FailsWith(ErrorKind::other, "WebDAV: folder listing is not UTF-8"));
}

TEST_F(PropfindTest, BodiesAreReadUpToSixteenMebibytes) {
  const std::string head = "<d:multistatus xmlns:d=\"DAV:\">" + response("/dav/f");
  const std::string tail = "</d:multistatus>";
  // The limit itself still passes and one byte more fails, which pins the comparison exactly.
  for (const std::size_t size : {kMaxMultistatusBytes, kMaxMultistatusBytes + 1}) {
    // The space between head and tail is filled with blanks up to the wanted size. Blanks between
    // elements do not change the listing, so the two rounds differ in size alone.
    peer_.script(nlohmann::json::array(
        {{{"status", 207}, {"head", head}, {"fill", " "}, {"tail", tail}, {"size", size}}}));
    auto entries = propfind(server_, "/f", "0");
    if (size == kMaxMultistatusBytes) {
      ASSERT_THAT(entries, IsOk());
      EXPECT_THAT(paths_of(*entries), ::testing::ElementsAre("/f"));
    } else {
      EXPECT_THAT(entries, FailsWith(ErrorKind::limit, "WebDAV: folder listing is too large"));
    }
  }
}

TEST_F(PropfindTest, AStatFollowsTheSlashRedirectOfAFolder) {
  // The rules match by path: the address without a slash redirects to the one with it, and only
  // the second holds a listing.
  peer_.script(nlohmann::json::array({
      {{"path", "/dav/Docs"}, {"status", 301}, {"headers", {{"Location", "http://127.0.0.1:{port}/dav/Docs/"}}}},
      {{"path", "/dav/Docs/"}, {"status", 207}, {"body", multistatus(response("/dav/Docs/", kFolder))}},
  }));
  auto entry = stat_resource(server_, "/Docs");
  ASSERT_THAT(entry, IsOk());
  // The path has no final slash although both the redirect target and the href have one, so the
  // caller gets the path it asked for.
  EXPECT_EQ(entry->path, "/Docs");
  EXPECT_TRUE(entry->is_dir);

  // A valid listing that names some other resource is not taken as the answer: the stat reports
  // not found instead of returning the wrong entry.
  peer_.script(nlohmann::json::array({{{"status", 207}, {"body", multistatus(response("/dav/other"))}}}));
  EXPECT_THAT(stat_resource(server_, "/Docs"),
              FailsWith(ErrorKind::not_found, "WebDAV: folder or file not found in server response"));
}

}  // namespace
}  // namespace webdav
