#include "remote/http_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/pool.h"
#include "support/http_peer.h"
#include "support/matchers.h"

namespace remote {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using testing_support::FailsWith;
using testing_support::IsOk;

class HttpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback requests must never go through a proxy configured in the environment.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    init_http_library();
  }
  void SetUp() override { ASSERT_GT(server_.port(), 0) << "the loopback HTTP server did not start"; }

  std::shared_ptr<HttpTransport> client(std::chrono::milliseconds idle_limit = std::chrono::seconds(60)) {
    HttpTransportConfig config = with_user_agent({});
    config.idle_limit = idle_limit;
    auto built = HttpTransport::build(config, pool_);
    EXPECT_THAT(built, IsOk());
    return built ? *built : nullptr;
  }

  static HttpRequest get(std::string url) { return {"GET", std::move(url), {}, {}, {}, 0}; }

  runtime::ElasticPool pool_;
  testing_support::RedirectServer server_{PLOVIK_PEERS_DIR};
};

TEST_F(HttpTransportTest, EveryRequestCarriesTheUserAgentAndRedirectsComeBackUnfollowed) {
  auto transport = client();
  for (const char* path : {"/permanent", "/elsewhere?x=1"}) {
    auto response = transport->send(get(server_.url(path)));
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, std::string(path) == "/permanent" ? 301 : 302);
    EXPECT_THAT(response->headers, Contains(Pair("Location", "/moved-here")));
    EXPECT_EQ(response->body.read_all().value(), "moved");
  }
  auto head = transport->send({"HEAD", server_.url("/moved-here"), {}, {}, {}, 0});
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body.read_all().value(), "");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request["user_agent"], "Plovik/0.9.6");
}

TEST_F(HttpTransportTest, BodiesGoFromMemoryOrFromASource) {
  auto transport = client();
  auto put = transport->send({"PUT", server_.url("/a"), {{"x-amz-meta-a", "1"}}, "content", {}, 0});
  ASSERT_THAT(put, IsOk());
  const std::string data = "from a source";
  std::size_t offset = 0;
  HttpRequest streamed{"PUT", server_.url("/b"), {}, {}, {}, data.size()};
  streamed.source = [&](char* buffer, std::size_t size) -> std::optional<std::size_t> {
    const std::size_t n = std::min(size, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, n);
    offset += n;
    return n;
  };
  auto sent = transport->send(std::move(streamed));
  ASSERT_THAT(sent, IsOk());
  EXPECT_EQ(sent->body.read_all().value(), "moved");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"], "content");
  EXPECT_EQ(requests[1]["method"], "PUT");
  EXPECT_EQ(requests[1]["body"], data);
}

TEST_F(HttpTransportTest, OneClientServesSeveralThreads) {
  auto transport = client();
  std::vector<std::thread> threads;
  std::vector<long> statuses(4 * 5, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto response = transport->send(get(server_.url("/t" + std::to_string(t))));
        statuses[static_cast<std::size_t>(t * 5 + i)] = response ? response->status : -1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(statuses, Each(302));
}

TEST_F(HttpTransportTest, ARefusedPortFailsWithoutNamingTheUrl) {
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);

  auto response = client()->send(
      get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/secret-path?token=abc"));
  ASSERT_THAT(response, FailsWith(base::ErrorKind::unreachable));
  EXPECT_THAT(response.error().message, StartsWith("HTTP connection failed: "));
  EXPECT_THAT(response.error().message, Not(HasSubstr("secret-path")));
  EXPECT_THAT(response.error().message, Not(HasSubstr("token")));
}

// Only a pause of the network counts: a slow but steady body completes however long it takes.
TEST_F(HttpTransportTest, TheIdleLimitEndsOnlyATransferThatStops) {
  auto transport = client(std::chrono::seconds(2));
  auto trickle = transport->send(get(server_.url("/trickle")));
  ASSERT_THAT(trickle, IsOk());
  EXPECT_EQ(trickle->body.read_all().value(), std::string(10, 'x'));

  auto stall = transport->send(get(server_.url("/stall")));
  ASSERT_THAT(stall, IsOk());
  auto body = stall->body.read_all();
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().message, StartsWith("HTTP connection failed: "));
}

// The body is handed over in pieces larger than the network's, but bytes are never held back waiting for more
// that do not come: the first byte reaches the reader while the server still holds the rest, which it sends
// only once the reader has asked for "/release".
TEST_F(HttpTransportTest, BytesReachTheReaderWhileTheRestIsStillToCome) {
  auto transport = client();
  auto held = transport->send(get(server_.url("/held")));
  ASSERT_THAT(held, IsOk());
  auto first = held->body.next();
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, "x");
  ASSERT_THAT(transport->send(get(server_.url("/release"))), IsOk());
  EXPECT_EQ(held->body.read_all().value(), std::string(9, 'x'));
  bool released = false;
  for (const auto& request : server_.requests()) {
    if (request["path"] == "/held:rest") released = request["body"] == "released";
  }
  EXPECT_TRUE(released) << "the rest was sent only after the server stopped waiting for the reader";
}

TEST_F(HttpTransportTest, AReaderThatHoldsTheBodyBackIsNotIdle) {
  auto transport = client(std::chrono::seconds(1));
  auto response = transport->send(get(server_.url("/large")));
  ASSERT_THAT(response, IsOk());
  // More than the pieces in flight: the transfer waits on this reader, not on the network. Meanwhile two
  // transfers of this transport that stop are ended by the idle limit, one after the other: the held body
  // has waited longer than the limit twice over when it is read.
  for (int stalled = 0; stalled < 2; ++stalled) {
    auto stall = transport->send(get(server_.url("/stall")));
    ASSERT_THAT(stall, IsOk());
    auto cut = stall->body.read_all();
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error().message, StartsWith("HTTP connection failed: "));
  }
  auto body = response->body.read_all();
  ASSERT_THAT(body, IsOk());
  EXPECT_EQ(body->size(), 4u << 20);
}

}  // namespace
}  // namespace remote
