/*
 * Runs a real MediaServer on the loopback address and talks to it over HTTP with libcurl. The
 * fixture starts a fresh server and writes a 1000-byte song; a test grants an id for a path,
 * fetches the URL of that id and checks what comes back. A fetch blocks its thread until the
 * transfer ends, so tests that must act in the middle of one use a callback or a second thread.
 * Tests about idle clients hold raw connections that send nothing or half a request.
 */
#include "webview/media_server.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/system_path.h"
#include "support/look_alike_names.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace webview {
namespace {

using testing_support::FailsWith;
using testing_support::IsOk;
using testing_support::TempDir;

// Both ids have the form a grant accepts, 32 lower-case hex digits; a shorter or upper-case id is
// refused.
constexpr const char* kIdA = "0123456789abcdef0123456789abcdef";
constexpr const char* kIdB = "fedcba9876543210fedcba9876543210";

// The transfer result and the HTTP status are separate: a body cut off midway has status 200
// together with an error code. The status stays 0 when no response arrived.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Every member has a default, so a call can name just those it needs. Designated initializers must
// keep this order: headers, method, callback.
struct FetchOptions {
  std::vector<std::string> headers = {};
  const char* method = nullptr;
  // Runs once, after the first part of the body arrived.
  std::function<void()> on_first_bytes = {};
};

// libcurl may hand over the body in many pieces, so each is appended. Returning any other number
// than the bytes received would make libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<std::pair<Fetched*, FetchOptions*>*>(user);
  state->first->body.append(data, size * count);
  // The callback is taken out of the options before it is called, so later pieces find it empty
  // and it runs once.
  if (state->second->on_first_bytes) std::exchange(state->second->on_first_bytes, nullptr)();
  return size * count;
}

// libcurl calls this once per header line, the status line included; that one has no colon here
// and is passed over. Names are put in lower case because HTTP ignores their case, so
// "Accept-Ranges: bytes" is stored as accept-ranges with the value bytes. A repeated header keeps
// its last value.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* fetched = static_cast<Fetched*>(user);
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name;
    for (char c : line.substr(0, colon)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Splitting at the first colon keeps later colons in the value.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    fetched->headers[name] = value;
  }
  return size * count;
}

// Takes the options by value, so clearing the callback does not change the caller's copy. The
// strings and the callback live until the function returns, which is after libcurl's last use of
// them.
Fetched fetch(const std::string& url, FetchOptions options = {}) {
  Fetched fetched;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const std::string& header : options.headers) list = curl_slist_append(list, header.c_str());
  std::pair<Fetched*, FetchOptions*> state{&fetched, &options};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Ignores a proxy set in the environment, which could not reach this loopback server or would
  // answer in its place.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched);
  // Ends a stuck transfer with an error code after 20 seconds instead of hanging the test run.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  if (options.method) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method);
  // A custom method changes just the word that is sent. Without this option libcurl would go on to
  // wait for the 1000 bytes that the head's content-length announces.
  if (options.method && std::string_view(options.method) == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  fetched.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  // libcurl does not copy the header list, so it may be freed only once the transfer is over.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return fetched;
}

// Multiplying by 7 alone would repeat every 256 bytes; adding i / 251 shifts the sequence, so
// bytes from a wrong offset show up. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

class MediaServerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = MediaServer::start();
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the server
    // without checking it for null.
    ASSERT_THAT(started, IsOk());
    server = std::move(*started);
    content = pattern(1000);
    song = dir.write("music/song.mp3", content).string();
  }

  // Declared before the server so that it is destroyed after it: the server is gone before its
  // files' folder is.
  TempDir dir;
  std::unique_ptr<MediaServer> server;
  std::string content;
  std::string song;
};

TEST_F(MediaServerTest, ListensOnLoopbackWithAFreshToken) {
  EXPECT_NE(server->port(), 0);
  EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
  EXPECT_THAT(server->token(), testing::MatchesRegex("[0-9a-f]{32}"));
  // The first server is still running, so the second must find a port of its own, and a token from
  // one does not fit the other.
  auto other = MediaServer::start();
  ASSERT_THAT(other, IsOk());
  EXPECT_NE((*other)->token(), server->token());
  EXPECT_NE((*other)->port(), server->port());
}

TEST_F(MediaServerTest, AnswersWholeFilesAndByteRanges) {
  ASSERT_THAT(server->grant(kIdA, song), IsOk());
  const std::string url = server->url(kIdA);

  Fetched whole = fetch(url);
  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["content-type"], "audio/mpeg");

  struct Case {
    const char* range;
    long status;
    std::size_t first;
    std::size_t length;
    const char* content_range;
  };
  // The last offset is 999. A range that reaches past it is cut, so 995-5000 gives 5 bytes, while
  // one that starts at 1000 has nothing to give and gets 416 with the size alone.
  const Case cases[] = {
      {"bytes=10-19", 206, 10, 10, "bytes 10-19/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-3", 206, 997, 3, "bytes 997-999/1000"},
      {"bytes=995-5000", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // The version query the interface adds against stale caches changes nothing.
    Fetched part = fetch(url + "?v=12", {.headers = {std::string("Range: ") + c.range}});
    EXPECT_EQ(part.status, c.status);
    EXPECT_EQ(part.headers["content-range"], c.content_range);
    if (c.status == 206) {
      EXPECT_EQ(part.body, content.substr(c.first, c.length));
    }
  }

  Fetched head = fetch(url, {.method = "HEAD"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(MediaServerTest, RefusesWhatThePageDidNotAskFor) {
  ASSERT_THAT(server->grant(kIdA, song), IsOk());
  const std::string base = server->origin() + "/";
  // Swaps the first character for another hex digit, so the token keeps its form and must be
  // refused for its value.
  std::string wrong_token = server->token();
  wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';

  struct Case {
    std::string what;
    std::string url;
    std::vector<std::string> headers;
    const char* method;
    long status;
  };
  // The expected statuses tell the checks apart. A URL that is not the right token followed by an
  // id gets 404, even with the path of the granted song. The row with a foreign Host header uses a
  // fully valid URL, so its 403 comes from the header alone, and the one with DELETE gets 405 for
  // its method.
  const std::vector<Case> cases = {
      {"wrong token", base + wrong_token + "/" + kIdA, {}, nullptr, 404},
      {"no token", base + kIdA, {}, nullptr, 404},
      {"a path instead of an id", base + server->token() + "/../../etc/passwd", {}, nullptr, 404},
      {"a raw path", base + server->token() + song, {}, nullptr, 404},
      {"the folder", base + server->token() + "/", {}, nullptr, 404},
      {"a rebound host name", server->url(kIdA), {"Host: attacker.example:" + std::to_string(server->port())},
       nullptr, 403},
      {"a write", server->url(kIdA), {}, "DELETE", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fetched fetched = fetch(c.url, {.headers = c.headers, .method = c.method});
    EXPECT_EQ(fetched.status, c.status);
    // No refusal may carry the start of the song. The comparison is by length, so the zero byte
    // the song begins with does not cut it short.
    EXPECT_EQ(fetched.body.find(content.substr(0, 20)), std::string::npos);
  }
  // A well-formed id the page never granted: refused once the grant's grace time is over.
  EXPECT_EQ(fetch(server->url(kIdB)).status, 404);
}

TEST_F(MediaServerTest, GrantsAreCheckedAndNeverRebound) {
  EXPECT_THAT(server->grant("0123", song), FailsWith(base::ErrorKind::invalid_input));
  EXPECT_THAT(server->grant("0123456789ABCDEF0123456789ABCDEF", song), FailsWith(base::ErrorKind::invalid_input));
  EXPECT_THAT(server->grant(kIdA, "music/song.mp3"), FailsWith(base::ErrorKind::invalid_input));
  ASSERT_THAT(server->grant(kIdA, song), IsOk());
  // Granting the same id for the same path again is accepted, so a caller may repeat itself.
  // Another path for that id is refused and leaves the first grant in place, as the fetch at the
  // end shows.
  EXPECT_THAT(server->grant(kIdA, song), IsOk());
  EXPECT_THAT(server->grant(kIdA, "/etc/passwd"), FailsWith(base::ErrorKind::invalid_input));
  EXPECT_EQ(fetch(server->url(kIdA)).body, content);
}

TEST_F(MediaServerTest, FoldersAndSpecialFilesAreNeverServed) {
  // A grant does not look at what the path names, so both succeed; the refusal comes when the file
  // is asked for.
  ASSERT_THAT(server->grant(kIdA, dir.str() + "/music"), IsOk());
  ASSERT_THAT(server->grant(kIdB, "/dev/zero"), IsOk());
  Fetched folder = fetch(server->url(kIdA));
  EXPECT_EQ(folder.status, 404);
  EXPECT_EQ(folder.body.find("song.mp3"), std::string::npos);
  EXPECT_EQ(fetch(server->url(kIdB)).status, 404);
}

// A granted path shown alike with another item is never opened and is refused in the check's words; the one
// real name holding U+FFFD is served.
TEST_F(MediaServerTest, AShownPathThatCannotBeToldApartIsNeverServed) {
  for (const auto& item : testing_support::look_alike_items()) dir.write("alike/" + item.name, item.content);
  ASSERT_THAT(server->grant(kIdA, dir.str() + "/alike/caf\xEF\xBF\xBD"), IsOk());
  ASSERT_THAT(server->grant(kIdB, dir.str() + "/alike/solo\xEF\xBF\xBD"), IsOk());
  Fetched alike = fetch(server->url(kIdA));
  EXPECT_EQ(alike.status, 400);
  EXPECT_EQ(alike.body, os::check_shown_names(dir.str() + "/alike/caf\xEF\xBF\xBD").error().message);
  EXPECT_EQ(alike.body.find("latin-1 caf"), std::string::npos);
  EXPECT_EQ(alike.body.find("a real caf"), std::string::npos);
  Fetched solo = fetch(server->url(kIdB));
  EXPECT_EQ(solo.status, 200);
  EXPECT_EQ(solo.body, "the only solo item");
}

TEST_F(MediaServerTest, AGrantedPathSwappedForALinkIsNotFollowedOut) {
  std::string secret = dir.write("outside/secret.txt", "the secret").string();
  ASSERT_THAT(server->grant(kIdA, song), IsOk());
  // Proves that the grant works before the swap, so the 404 below is due to the link and not to a
  // bad grant. The kind of file thus has to be checked at every request, not once.
  EXPECT_EQ(fetch(server->url(kIdA)).status, 200);

  std::filesystem::remove(song);
  std::filesystem::create_symlink(secret, song);
  Fetched swapped = fetch(server->url(kIdA));
  EXPECT_EQ(swapped.status, 404);
  EXPECT_EQ(swapped.body.find("the secret"), std::string::npos);
}

TEST_F(MediaServerTest, ARequestMayArriveJustBeforeItsGrant) {
  // The grant comes once every other thread waits: the request has reached the server, which holds it.
  std::thread late([&] {
    EXPECT_TRUE(testing_support::eventually_quiet());
    ASSERT_THAT(server->grant(kIdA, song), IsOk());
  });
  Fetched fetched = fetch(server->url(kIdA));
  // The thread uses the fixture by reference and must end before the test does; destroying a
  // thread that was not joined would end the process.
  late.join();
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, content);
}

TEST_F(MediaServerTest, AFileThatShrinksWhileSentNeverArrivesAsComplete) {
  // 64 MiB, far more than the socket buffers are expected to hold, so most of the file is still
  // unsent when the first bytes arrive and the callback cuts it to nothing.
  const std::size_t size = 64u << 20;
  std::string video = (dir.path() / "big.mp4").string();
  {
    // The inner scope closes the stream, so all 64 blocks of 1 MiB are written out before the path
    // is granted.
    std::ofstream out(video, std::ios::binary);
    std::string block = pattern(1 << 20);
    for (std::size_t i = 0; i < size >> 20; ++i) out << block;
  }
  ASSERT_THAT(server->grant(kIdA, video), IsOk());
  Fetched fetched = fetch(server->url(kIdA), {.on_first_bytes = [&] { std::filesystem::resize_file(video, 0); }});
  EXPECT_EQ(fetched.status, 200);
  // The status and the full length were sent before the file shrank and cannot be taken back.
  // Ending the connection early is what lets the client see that the body is incomplete.
  EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE);
  EXPECT_LT(fetched.body.size(), size);
}

// A connection to the server that sends `request` (possibly nothing, possibly half a request) and waits.
class QuietConnection {
 public:
  QuietConnection(const std::string& origin, std::string_view request) : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_URL, origin.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    // Makes libcurl stop once connected, without sending a request of its own; the bytes then go
    // through curl_easy_send and curl_easy_recv.
    curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
    connected_ = curl_easy_perform(curl_) == CURLE_OK;
    size_t sent = 0;
    if (connected_ && !request.empty()) connected_ = curl_easy_send(curl_, request.data(), request.size(), &sent) == CURLE_OK;
  }
  ~QuietConnection() { curl_easy_cleanup(curl_); }
  // The destructor frees the handle, so a copy would free it twice.
  QuietConnection(const QuietConnection&) = delete;
  QuietConnection& operator=(const QuietConnection&) = delete;

  bool connected() const { return connected_; }
  /// Whether the server closes the connection within `wait` (it sends nothing before that).
  bool closed_within(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      char byte = 0;
      size_t received = 0;
      CURLcode code = curl_easy_recv(curl_, &byte, 1, &received);
      // CURLE_AGAIN means the connection is open with nothing to read. Success with no bytes means
      // the other side closed it, and any other error counts as closed too; a byte that does
      // arrive gives false.
      if (code != CURLE_AGAIN) return code != CURLE_OK || received == 0;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The time left is worked out anew after each wake-up, so waking early does not stretch the
      // wait. With a wait of zero there is one look and no poll.
      if (left.count() <= 0) return false;
      // Wakes when the server sends or closes, or at the deadline.
      curl_socket_t socket = CURL_SOCKET_BAD;
      if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        return true;
      }
      pollfd ready{socket, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(left.count()));
    }
  }

 private:
  CURL* curl_;
  bool connected_ = false;
};

TEST_F(MediaServerTest, QuietConnectionsNeverKeepARequestWaiting) {
  ASSERT_THAT(server->grant(kIdA, song), IsOk());
  // More connections than are served at once, some silent, some halfway through a request head.
  std::vector<std::unique_ptr<QuietConnection>> quiet;
  // Even numbers stay silent and odd ones send a request line without the empty line that ends a
  // head, giving 12 of each.
  for (int i = 0; i < 24; ++i) {
    quiet.push_back(std::make_unique<QuietConnection>(server->origin(), i % 2 == 0 ? "" : "GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(quiet.back()->connected());
  }
  for (int round = 0; round < 3; ++round) {
    Fetched fetched = fetch(server->url(kIdA));
    EXPECT_EQ(fetched.code, CURLE_OK) << round;
    EXPECT_EQ(fetched.status, 200) << round;
    EXPECT_EQ(fetched.body, content) << round;
  }
  // Room was made by closing connections that waited, before the fetches above were served and so long
  // before their own time limit (which would close them all: the wait stays far below it). Which ones went
  // depends on the order the server took them in, which a loaded machine may change.
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        // Asks each connection for its state without waiting, and the outer call repeats this for
        // up to two seconds. One closed connection is enough.
        return std::any_of(quiet.begin(), quiet.end(),
                           [](const auto& connection) { return connection->closed_within(std::chrono::milliseconds(0)); });
      },
      std::chrono::seconds(2)));
}

TEST_F(MediaServerTest, StopsWithAConnectionStillOpen) {
  ASSERT_THAT(server->grant(kIdA, song), IsOk());
  // A connection that sent half a request holds a server thread; stopping must not wait for it.
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, server->origin().c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  size_t sent = 0;
  // The 16 bytes are the 14 of the request line and its line end; with no empty line after it the
  // head stays unfinished.
  ASSERT_EQ(curl_easy_send(curl, "GET / HTTP/1.1\r\n", 16, &sent), CURLE_OK);
  // Every other thread waits: a server thread holds the half request.
  ASSERT_TRUE(testing_support::eventually_quiet());
  // The server is destroyed while the client's side is still open. Cleaning up the handle first
  // would close the connection and free the waiting thread, and the test would show nothing.
  server.reset();
  curl_easy_cleanup(curl);
}

}  // namespace
}  // namespace webview
