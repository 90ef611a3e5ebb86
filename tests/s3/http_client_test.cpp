/*
 * Runs the S3 HTTP client against a Python server on loopback and compares what the client returns
 * with what the server logged. Each test gets its own server process and log through the fixture,
 * so request counts start at zero. The constructor returns only after the child has printed its
 * port, so a test can send at once. The cases cover unfollowed redirects, methods, headers and
 * bodies, use from several threads, and a refused connection.
 */
#include "s3/http_client.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.h"
#include "support/temp_dir.h"

extern char** environ;

namespace s3 {
namespace {

using ::testing::Contains;
using ::testing::Pair;
using ::testing::StartsWith;
using testing_support::FailsWith;
using testing_support::IsOk;

/// The loopback peer of tests/peers/redirect_http_server.py, started on a free port and ended by its id.
class RedirectServer {
 public:
  // Returning early on a failed pipe leaves `port_` at 0 and `pid_` at -1, which `SetUp` reports
  // and the destructor skips.
  RedirectServer() : log_(dir_.path() / "requests.log") {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child's standard output becomes the pipe; both original descriptors are then closed in
    // the child, as it needs only the copy.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string script = PLOVIK_PEERS_DIR "/redirect_http_server.py";
    const std::string log = log_.string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(log.c_str()), nullptr};
    // A failed start is not reported here: with the parent's write end closed below, the read
    // meets end of file, the line stays empty and `atoi` gives port 0.
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Read byte by byte up to the newline, which blocks until the server has announced its port.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  // The child is stopped and reaped before the members go, so it no longer runs when `dir_`, which
  // holds its log, is destroyed.
  ~RedirectServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RedirectServer(const RedirectServer&) = delete;
  RedirectServer& operator=(const RedirectServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  /// The requests the server has answered, one JSON object each.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(testing_support::read_file(log_));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  // Declared before `log_`, whose initializer uses this directory's path.
  testing_support::TempDir dir_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class S3ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback requests must never go through a proxy configured in the environment.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    init_http_library();
  }
  // A fatal failure in `SetUp` keeps the test body from running against port 0.
  void SetUp() override { ASSERT_GT(server_.port(), 0) << "the loopback HTTP server did not start"; }

  RedirectServer server_;
};

TEST_F(S3ClientTest, SendsTheUserAgentAndReturnsARedirectUnfollowed) {
  auto client = build_s3_client();
  ASSERT_THAT(client, IsOk());
  const auto response = (*client)->send(HttpRequest{"GET", server_.url("/bucket/key?list-type=2"), {}, {}});
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status, 302);
  EXPECT_THAT(response->headers, Contains(Pair("Location", "/moved-here")));
  EXPECT_EQ(response->body, "moved");

  // One logged request proves that the client did not go on to `/moved-here`.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/bucket/key?list-type=2");
  EXPECT_EQ(requests[0]["user_agent"], "Plovik/0.9.6");
}

TEST_F(S3ClientTest, SendsMethodHeadersAndBody) {
  auto client = build_s3_client();
  ASSERT_THAT(client, IsOk());
  const auto put =
      (*client)->send(HttpRequest{"PUT", server_.url("/bucket/new"), {{"x-amz-meta-a", "1"}}, "content"});
  ASSERT_THAT(put, IsOk());
  EXPECT_EQ(put->status, 302);
  // This path answers 200, which also shows that the 302 above came from the requested path and
  // not from the method.
  const auto head = (*client)->send(HttpRequest{"HEAD", server_.url("/moved-here"), {}, {}});
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[0]["body"], "content");
  EXPECT_EQ(requests[0]["user_agent"], "Plovik/0.9.6");
  EXPECT_EQ(requests[1]["method"], "HEAD");
}

TEST_F(S3ClientTest, OneClientServesSeveralThreads) {
  auto client = build_s3_client();
  ASSERT_THAT(client, IsOk());
  std::vector<std::thread> threads;
  // One slot per request, sized before the threads start. Thread 2's request 3 writes slot 2 * 5 +
  // 3 = 13, so no two threads share an element and no lock is needed.
  std::vector<long> statuses(4 * 5, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const auto response =
            (*client)->send(HttpRequest{"GET", server_.url("/t" + std::to_string(t)), {}, {}});
        // A failed send is stored as -1, which the check for 302 in each slot then catches after
        // the join.
        statuses[t * 5 + i] = response ? response->status : -1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(statuses, ::testing::Each(302));
  EXPECT_EQ(server_.requests().size(), 20u);
}

TEST_F(S3ClientTest, AnUnreachableServerIsAConnectionFailure) {
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so `bind` picks a free one and `getsockname` reads back which. The
  // socket never listens, and closing it leaves the port without an owner.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);

  auto client = build_s3_client();
  ASSERT_THAT(client, IsOk());
  const auto response = (*client)->send(
      HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", {}, {}});
  EXPECT_THAT(response, FailsWith(base::ErrorKind::unreachable));
  EXPECT_THAT(response.error().message, StartsWith("HTTP connection failed: "));
}

}  // namespace
}  // namespace s3
