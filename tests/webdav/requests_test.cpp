/*
 * Checks how WebDAV requests are addressed, judged and sent. The first two tests call the pure
 * functions that turn a path into an address and a status into an error. The fixture tests then
 * pass whole requests through build_request and send to a scripted HTTP server, and read its
 * request log back, so that both the answer and the traffic can be judged. A script has to be set
 * before the requests it answers.
 */
#include "webdav/requests.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/pool.h"
#include "support/http_peer.h"
#include "support/matchers.h"
#include "webdav_servers.h"

namespace webdav {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

// The wording for a server that is already saved; a form still being filled in gets the same text
// without "in Edit Server".
constexpr const char* kRedirectMessage =
    "WebDAV: the address redirects. Enter the final WebDAV collection address in Edit Server";

// A path is cleaned segment by segment and then joined to the collection's own path. For
// "/a//b/./c" the empty and "." segments drop out and the result is "/dav/a/b/c"; "/.." stops at
// the collection instead of climbing out of it. A trailing slash survives, since "/Docs/" and
// "/Docs" are different addresses.
TEST(WebDavRequestTest, LocationPathsBecomeAddressesUnderTheCollection) {
  runtime::ElasticPool pool;
  const Server server = webdav_testing::server_at(pool, "http://dav.test:8080/dav/");
  struct Row {
    const char* path;
    const char* url_path;
  };
  // Letters, digits and "~-_." stay as they are, other bytes become upper-case percent escapes. A
  // "%" in a name becomes "%25", so a name that looks like an escape is not decoded into another
  // name by the server.
  const Row rows[] = {
      {"/", "/dav/"},
      {"/Docs/Report 1.txt", "/dav/Docs/Report%201.txt"},
      {"/Docs/", "/dav/Docs/"},
      {"/a//b/./c", "/dav/a/b/c"},
      {"/a/../b", "/dav/b"},
      {"/..", "/dav/"},
      {"/\xC3\xA4", "/dav/%C3%A4"},
      {"/~-_.", "/dav/~-_."},
      {"/+&%#", "/dav/%2B%26%25%23"},
  };
  for (const Row& row : rows) {
    auto url = url_for(server, row.path);
    ASSERT_THAT(url, IsOk()) << row.path;
    EXPECT_EQ(url->serialize(), std::string("http://dav.test:8080") + row.url_path) << row.path;
  }
  // Refused are the empty path, a relative one, a tab, U+0085 (a control character that takes two
  // bytes in UTF-8), and 0xFF, which cannot occur in UTF-8.
  for (const std::string& bad : {std::string(), std::string("Docs"), std::string("/a\tb"), std::string("/a\xC2\x85"),
                                std::string("/\xFF")}) {
    EXPECT_THAT(url_for(server, bad), FailsWith(ErrorKind::invalid_input, "WebDAV: invalid path")) << bad;
  }
  // The root is recognised after cleaning, so "/x/.." and "//" count as the root just as "/" does.
  for (const char* root : {"/", "/x/..", "//"}) {
    EXPECT_THAT(writable_path(root),
                FailsWith(ErrorKind::invalid_input, "WebDAV: the connection's root folder cannot be changed"));
  }
  // Unlike url_for, writable_path drops the trailing slash.
  EXPECT_THAT(writable_path("/x/"), HasValue(std::string("/x")));
}

TEST(WebDavRequestTest, StatusLinesAndStatusesReadAsTheTableSays) {
  // Fields may be parted by spaces, tabs or Unicode space such as U+2003, and the number may carry
  // a plus sign. The last literal is split because "\x83201" would be read as one long hexadecimal
  // escape.
  for (const char* line : {"HTTP/1.1 200 OK", "  HTTP/1.1\t204   No Content ", "HTTP/1.1 +299 x",
                           "HTTP/1.1\xE2\x80\x83" "201"}) {
    EXPECT_TRUE(status_is_success(line)) << line;
  }
  // The code has to be the second field and a number in range: a lone "200" has none there, "2OO"
  // is spelled with letters, and 70000 does not fit in 16 bits.
  for (const char* line : {"HTTP/1.1 404 Not Found", "200", "", "HTTP/1.1 2OO OK", "HTTP/1.1 70000 x", "HTTP/1.1 -200"}) {
    EXPECT_FALSE(status_is_success(line)) << line;
  }
  struct Row {
    long status;
    ErrorKind kind;
    const char* message;
  };
  // Statuses without a text of their own get the general message with the standard reason phrase.
  // A status can have a kind of its own and still use that message, as 409 does with not_found;
  // 599 has no phrase and says so.
  const Row rows[] = {
      {401, ErrorKind::permission,
       "WebDAV: authentication failed (401). Edit Server to check your username and app password"},
      {403, ErrorKind::permission, "WebDAV: permission denied (403)"},
      {404, ErrorKind::not_found, "WebDAV: folder or file not found (404)"},
      {412, ErrorKind::already_exists, "WebDAV: destination already exists or the source changed (412)"},
      {423, ErrorKind::other, "WebDAV: the resource is locked (423)"},
      {301, ErrorKind::other, kRedirectMessage},
      {308, ErrorKind::other, kRedirectMessage},
      {409, ErrorKind::not_found, "WebDAV: server returned HTTP 409 Conflict"},
      {500, ErrorKind::other, "WebDAV: server returned HTTP 500 Internal Server Error"},
      {599, ErrorKind::other, "WebDAV: server returned HTTP 599 <unknown status code>"},
  };
  for (const Row& row : rows) EXPECT_EQ(status_error(row.status), (base::Error{row.kind, row.message})) << row.status;
  // With this_form the advice no longer sends the user to Edit Server, as the fields are already
  // in front of them.
  EXPECT_EQ(status_error(401, DetailsPlaceKind::this_form).message,
            "WebDAV: authentication failed (401). Check your username and app password");
  EXPECT_EQ(status_error(307, DetailsPlaceKind::this_form).message,
            "WebDAV: the address redirects. Enter the final WebDAV collection address");
}

// Each test gets its own pool and scripted server, so scripts and request logs do not leak between
// tests.
class WebDavSendTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that never started.
  void SetUp() override { ASSERT_GT(peer_.port(), 0) << "the scripted HTTP server did not start"; }

  // Each call builds a new transport. A test that watches the connected flag therefore keeps one
  // Server instead of calling this again.
  Server server(const std::string& user = "", const std::string& password = "") {
    return webdav_testing::server_at(pool_, peer_.url("/dav/"), user, password);
  }

  // A path or method that build_request refuses ends here with its error, and nothing is sent.
  base::Result<Answer> request(const Server& server, const std::string& method, const std::string& path) {
    auto builder = build_request(server, method, path);
    if (!builder) return base::fail(builder.error());
    return send(server, std::move(*builder));
  }

  // Gives "METHOD path" for each logged request, with the path as the server received it, escapes
  // included.
  std::vector<std::string> paths_requested() const {
    std::vector<std::string> paths;
    for (const auto& line : peer_.requests()) paths.push_back(line["method"].get<std::string>() + " " +
                                                             line["path"].get<std::string>());
    return paths;
  }

  // Declared before peer_ and so destroyed after it.
  runtime::ElasticPool pool_;
  testing_support::ScriptedHttpServer peer_{PLOVIK_PEERS_DIR};
};

TEST_F(WebDavSendTest, BasicAuthorizationIsSentOnlyWithCredentials) {
  peer_.script(nlohmann::json::array({{{"status", 200}}}));
  struct Row {
    const char* user;
    const char* password;
    const char* header;  // none when null
  };
  // The header is the base64 form of "user:password" in UTF-8, so "user" without a password
  // encodes "user:". One filled field is enough for a header; it is left out only when both are
  // empty.
  const Row rows[] = {
      {"", "", nullptr}, {"user", "", "Basic dXNlcjo="}, {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"", "pw", "Basic OnB3"}, {"\xC3\xA4", "x", "Basic w6Q6eA=="},
  };
  for (const Row& row : rows) ASSERT_THAT(request(server(row.user, row.password), "GET", "/f"), IsOk());
  const auto requests = peer_.requests();
  // Must be fatal, because the loop below pairs requests with rows by index.
  ASSERT_EQ(requests.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& headers = requests[i]["headers"];
    if (rows[i].header == nullptr) {
      EXPECT_FALSE(headers.contains("authorization")) << rows[i].user;
    } else {
      // The empty default turns a missing header into a failed comparison instead of an exception.
      EXPECT_EQ(headers.value("authorization", ""), rows[i].header) << rows[i].user;
    }
  }
}

TEST_F(WebDavSendTest, TheSlashAddingRedirectIsFollowedOnceAndOnlyToTheSameResource) {
  struct Row {
    const char* location;
    bool followed;
  };
  // The target must match in scheme, host, port and path, plus the one added slash. "localhost" is
  // refused although it may reach the same machine, since hosts are compared as written. A query,
  // a fragment, a user name or raw non-ASCII bytes also rule a Location out. The peer puts its own
  // port in place of {port}.
  const Row rows[] = {
      {"/dav/Docs/", true},
      {"Docs/", true},
      {"http://127.0.0.1:{port}/dav/Docs/", true},
      {"http://localhost:{port}/dav/Docs/", false},
      {"http://127.0.0.1:1/dav/Docs/", false},
      {"https://127.0.0.1:{port}/dav/Docs/", false},
      {"/dav/Docs/?x=1", false},
      {"/dav/Docs/#top", false},
      {"http://u@127.0.0.1:{port}/dav/Docs/", false},
      {"/dav/Other/", false},
      {"/dav/Docs", false},
      {"/dav/Docs/\xC3\xA4", false},
  };
  for (const Row& row : rows) {
    // The slash-ended address is ready to answer 200 in every row, so a refused row fails because
    // of its Location and not for want of a target.
    peer_.script(nlohmann::json::array({
        {{"path", "/dav/Docs"}, {"status", 301}, {"headers", {{"Location", row.location}}}},
        {{"path", "/dav/Docs/"}, {"status", 200}, {"body", "arrived"}},
    }));
    auto answer = request(server(), "GET", "/Docs");
    if (row.followed) {
      ASSERT_THAT(answer, IsOk()) << row.location;
      EXPECT_EQ(answer->response.body.read_all().value(), "arrived");
      // The answer carries the address that finally answered, not the one first asked for.
      EXPECT_EQ(answer->url.path, "/dav/Docs/");
    } else {
      EXPECT_THAT(answer, FailsWith(ErrorKind::other, kRedirectMessage)) << row.location;
    }
  }
}

TEST_F(WebDavSendTest, AServersOwnEncodingOfAFolderNameIsFollowed) {
  // Apache leaves "&()+=" unencoded and writes lower-case hexadecimal in its Location.
  peer_.script(nlohmann::json::array({
      {{"path", "/dav/a%26b%20%281%29%2Bc%3Dd%C3%A4~"},
       {"status", 301},
       {"headers", {{"Location", "http://127.0.0.1:{port}/dav/a&b%20(1)+c=d%c3%a4~/"}}}},
      {{"path", "/dav/a&b%20(1)+c=d%c3%a4~/"}, {"status", 200}},
  }));
  // The request path and the Location differ as text, "%26" against "&" and "%C3" against "%c3",
  // yet name the same folder. The comparison must therefore look at the decoded names.
  EXPECT_THAT(request(server(), "PROPFIND", "/a&b (1)+c=d\xC3\xA4~"), IsOk());
  // The second request repeats the server's spelling exactly; encoding it afresh would bring back
  // the address that redirects.
  EXPECT_THAT(paths_requested(), ::testing::ElementsAre("PROPFIND /dav/a%26b%20%281%29%2Bc%3Dd%C3%A4~",
                                                        "PROPFIND /dav/a&b%20(1)+c=d%c3%a4~/"));
}

TEST_F(WebDavSendTest, OtherRedirectsAreNeverFollowed) {
  // A slash-ended request, a second redirect, and every method but GET and PROPFIND.
  peer_.script(nlohmann::json::array({
      {{"path", "/dav/Docs/"}, {"status", 301}, {"headers", {{"Location", "/dav/Docs//"}}}},
      {{"path", "/dav/Loop"}, {"status", 301}, {"headers", {{"Location", "/dav/Loop/"}}}},
      {{"path", "/dav/Loop/"}, {"status", 301}, {"headers", {{"Location", "/dav/Loop/"}}}},
      {{"path", "/dav/Put"}, {"status", 307}, {"headers", {{"Location", "/dav/Put/"}}}},
  }));
  // This path already ends with a slash, so another one does not make it the slash-adding case.
  EXPECT_THAT(request(server(), "GET", "/Docs/"), FailsWith(ErrorKind::other, kRedirectMessage));
  // The first redirect is followed, the second is reported, which keeps a looping server from
  // holding the client.
  EXPECT_THAT(request(server(), "PROPFIND", "/Loop"), FailsWith(ErrorKind::other, kRedirectMessage));
  for (const char* method : {"PUT", "MOVE", "MKCOL", "DELETE"}) {
    EXPECT_THAT(request(server(), method, "/Put"), FailsWith(ErrorKind::other, kRedirectMessage)) << method;
  }
  // Seven lines for six calls: only the PROPFIND of "/Loop" went out twice.
  EXPECT_THAT(paths_requested(),
              ::testing::ElementsAre("GET /dav/Docs/", "PROPFIND /dav/Loop", "PROPFIND /dav/Loop/", "PUT /dav/Put",
                                     "MOVE /dav/Put", "MKCOL /dav/Put", "DELETE /dav/Put"));
}

TEST_F(WebDavSendTest, AnswersMoveTheConnectedFlag) {
  const Server shared = server("u", "p");
  const Server copy = shared;  // a reader's or an upload's copy shares the flag
  struct Step {
    int status;
    bool connected_after;
  };
  // A 2xx sets the flag and 401 clears it, while other errors leave it as it was: 404 comes after
  // a 401 and stays false, 403 and 599 come after a success and stay true. Each expected value
  // rests on the step before, so the order matters.
  const Step steps[] = {{401, false}, {201, true}, {401, false}, {404, false}, {207, true},
                        {403, true},  {204, true}, {599, true}};
  for (const Step& step : steps) {
    peer_.script(nlohmann::json::array({{{"status", step.status}}}));
    auto answer = request(copy, "MKCOL", "/x/");
    EXPECT_EQ(answer.has_value(), step.status / 100 == 2) << step.status;
    // Read through the original although the request used the copy, which proves that the two
    // share one flag.
    EXPECT_EQ(shared.connected->load(), step.connected_after) << step.status;
  }
}

TEST_F(WebDavSendTest, TransportFailuresAndRefusedHeadersClearTheFlag) {
  Server unreachable = webdav_testing::server_at(pool_, "http://127.0.0.1:1/dav/");
  auto answer = request(unreachable, "GET", "/f");
  ASSERT_FALSE(answer);
  // Both prefixes appear when no connection could be made; the refused header below gives only the
  // first, which tells the two failures apart.
  EXPECT_THAT(answer.error().message, ::testing::StartsWith("WebDAV connection failed: HTTP connection failed: "));
  EXPECT_FALSE(unreachable.connected->load());

  const Server good = server();
  auto builder = build_request(good, "MOVE", "/a");
  ASSERT_THAT(builder, IsOk());
  // A line break inside a value would start a second header line. The builder reports nothing at
  // this point; the refusal comes from send.
  builder->header("If-Match", "\"a\r\nX-Injected: 1\"");
  auto refused = send(good, std::move(*builder));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, ::testing::StartsWith("WebDAV connection failed: "));
  EXPECT_THAT(refused.error().message, ::testing::Not(::testing::HasSubstr("HTTP connection failed")));
  EXPECT_FALSE(good.connected->load());
  // The first request went to another port and the second was refused before it left, so this
  // server saw neither.
  EXPECT_TRUE(peer_.requests().empty());
  // A method with a space in it is already refused while the request is built.
  EXPECT_THAT(build_request(good, "BAD METHOD", "/a"), FailsWith(ErrorKind::invalid_input, "invalid HTTP method"));
}

// Goes straight to the transport, past url_for, which would have resolved the dots. The transport
// must not tidy an address on its own.
TEST_F(WebDavSendTest, DotSegmentsReachTheServerAsWritten) {
  peer_.script(nlohmann::json::array({{{"status", 200}}}));
  remote::HttpRequest raw;
  raw.url = peer_.url("/dav/a/../b/./c");
  auto response = server().transport->send(std::move(raw));
  ASSERT_THAT(response, IsOk());
  EXPECT_THAT(paths_requested(), ::testing::ElementsAre("GET /dav/a/../b/./c"));
}

}  // namespace
}  // namespace webdav
