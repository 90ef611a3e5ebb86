/*
 * Sends one GET through the S3 client to a loopback server and checks that the redirect comes back
 * as the answer, with its status, header and body intact.
 */
#include "s3/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/pool.h"
#include "support/http_peer.h"
#include "support/matchers.h"

namespace s3 {
namespace {

using ::testing::Contains;
using ::testing::Pair;
using testing_support::IsOk;

TEST(S3ClientTest, SendsTheUserAgentAndReturnsARedirectUnfollowed) {
  // Loopback requests must never go through a proxy configured in the environment.
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  testing_support::RedirectServer server(PLOVIK_PEERS_DIR);
  ASSERT_GT(server.port(), 0);
  auto client = build_s3_client(runtime::task_pool());
  ASSERT_THAT(client, IsOk());
  auto response = (*client)->send({"GET", server.url("/bucket/key?list-type=2"), {}, {}, {}, 0});
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status, 302);
  EXPECT_THAT(response->headers, Contains(Pair("Location", "/moved-here")));
  EXPECT_EQ(response->body.read_all().value(), "moved");
  // One send must leave one logged request: a client that followed the redirect would add a
  // second, for the path in `Location`.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["user_agent"], "Plovik/0.9.6");
}

}  // namespace
}  // namespace s3
