/*
 * Pins down how Drive requests are encoded, sent, repeated and turned into errors. The request
 * loop cases share a pattern: faults are queued at a local peer, a recipe goes through api::send,
 * and the peer's log and the recorded waits then show how often it was sent and how long it
 * paused. A renewed token, a passing failure and a final refusal are told apart by those counts,
 * so they must be exact. The remaining cases check token exchange, expiry arithmetic and the
 * client credentials taken from the environment.
 */
#include "gdrive/api.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gdrive/auth.h"
#include "gdrive/client.h"
#include "runtime/pool.h"
#include "drive_fixture.h"
#include "support/drive_peer.h"

namespace gdrive {
namespace {

using std::chrono::milliseconds;

// Form and path encoding differ and must not be swapped: a form turns a space into "+" and "~"
// into "%7E", a path segment writes "%20" and keeps "~". Characters outside ASCII are encoded byte
// by byte, so "é" becomes its two UTF-8 bytes, "%C3%A9".
TEST(DriveEncodingTest, FormAndPathEncoding) {
  EXPECT_EQ(api::form_encode("'root' in parents and trashed = false"), "%27root%27+in+parents+and+trashed+%3D+false");
  EXPECT_EQ(api::form_encode("a*-._~/é"), "a*-._%7E%2F%C3%A9");
  EXPECT_EQ(api::form_body({{"grant_type", "refresh_token"}, {"refresh_token", "1//x y"}}),
            "grant_type=refresh_token&refresh_token=1%2F%2Fx+y");
  EXPECT_EQ(api::path_segment("a/b?c#d e~"), "a%2Fb%3Fc%23d%20e~");
  // Left as it is, ".." would be read as a step up to the parent path instead of as a name.
  EXPECT_EQ(api::path_segment(".."), "%2E%2E");
  EXPECT_EQ(api::with_query("http://h/x", {}), "http://h/x");
}

TEST(DriveErrorsTest, StatusReasonAndMessageGiveTheSentence) {
  struct Case {
    long status;
    const char* reason;
    const char* message;
    DriveErrorKind kind;
    const char* text;
  };
  // A known reason decides the text whatever the status: both storage reasons give "storage is
  // full", while the kind follows the status, Permission for 403 and Other for 400. With an
  // unknown reason the server's message is quoted, and without a message the status number is all
  // that is left.
  const std::vector<Case> cases = {
      {401, "", "", DriveErrorKind::SignInExpired,
       "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server"},
      {404, "notFound", "File not found", DriveErrorKind::NotFound,
       "It is no longer in Google Drive, or this account cannot see it"},
      {403, "storageQuotaExceeded", "m", DriveErrorKind::Permission, "Google Drive storage is full"},
      {400, "teamDriveFileLimitExceeded", "m", DriveErrorKind::Other, "Google Drive storage is full"},
      {403, "insufficientFilePermissions", "m", DriveErrorKind::Permission,
       "This Google account may view this item but not change it"},
      {503, "backendError", "Backend Error", DriveErrorKind::Other, "Google Drive: Backend Error"},
      {403, "", "", DriveErrorKind::Permission, "Google Drive answered with error 403"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.status);
    EXPECT_EQ(api::error_message(test.status, test.reason, test.message), (DriveError{test.kind, test.text}));
  }
  EXPECT_TRUE(api::is_retryable(429, ""));
  EXPECT_TRUE(api::is_retryable(500, ""));
  EXPECT_TRUE(api::is_retryable(403, "rateLimitExceeded"));
  // Reasons are compared with their case. A 403 is repeated only for a reason known to pass, so a
  // misspelt one counts as final.
  EXPECT_FALSE(api::is_retryable(403, "RateLimitExceeded"));
  EXPECT_FALSE(api::is_retryable(404, ""));
  for (std::uint32_t retries = 0; retries < 8; ++retries) {
    const auto delay = api::retry_delay(retries).count();
    // The base doubles from 500 ms and stops growing at the fifth retry: 500 << 5 is 16,000 ms, so
    // retries 5, 6 and 7 all wait between 16,000 and 16,499 ms. Up to 499 ms on top vary, hence a
    // range instead of an exact value.
    const long base = 500L << std::min<std::uint32_t>(retries, 5);
    EXPECT_GE(delay, base);
    EXPECT_LT(delay, base + 500);
  }
}

/// A port on which nothing listens.
int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system to choose one at bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads the chosen port back into the address. The socket never listens and is
  // closed before the return, so a connection to that port is refused at once instead of timing
  // out.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Supplies the two kinds of request whose repetition differs: a read, and a creation that would
// make a second file if it were repeated after Drive had acted on it.
class DriveRequestLoopTest : public DriveFixture {
 protected:
  static api::Recipe about(const DriveClient& client) {
    // The recipe copies the address instead of keeping a reference to the client, and builds a
    // fresh request at each call, so an earlier send leaves nothing behind in it.
    return [root = client.endpoints().api] {
      return api::Request{"GET", root + "/about", {{"fields", "user(emailAddress,displayName)"}}, {}, {}, {}};
    };
  }

  static api::Recipe create(const DriveClient& client) {
    return [root = client.endpoints().api] {
      return api::Request{"POST", root + "/files", {{"supportsAllDrives", "true"}},
                          {{"Content-Type", "application/json"}}, R"({"name":"a","parents":["root"]})",
                          api::Resend::before_acting};
    };
  }
};

TEST_F(DriveRequestLoopTest, ARefusedTokenIsRenewedOnceAndResentAtOnce) {
  auto drive = client();
  // With an hour left the token looks valid to the client, so only the peer's 401 can trigger the
  // renewal.
  drive->store_access_token(grant_["access_token"], 3600);
  peer_.fault({{"path", "/drive/v3/about"}, {"status", 401}, {"reason", "authError"}, {"message", "Invalid"}});
  auto answer = api::send(*drive, about(*drive));
  ASSERT_TRUE(answer) << answer.error().message;
  auto body = api::read_json<AboutBody>(*answer);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->user.email_address, "user@example.com");
  // One renewal, then the same GET again. No wait is recorded because a refused token is not a
  // sign of a busy server.
  EXPECT_EQ(sent("POST", "/token"), 1);
  EXPECT_EQ(sent("GET", "/drive/v3/about"), 2);
  EXPECT_TRUE(waits().empty());
  // The token never reaches the log of anything but its header.
  const auto log = peer_.log();
  // The last logged request is the repeated GET; rfind with position 0 tests whether the header
  // starts with the given text.
  EXPECT_EQ(log.back()["headers"]["authorization"].get<std::string>().rfind("Bearer ya29.", 0), 0u);
}

// The table gives the total sends and the pauses between them. A passing failure gets five sends
// at most with four waits between: four 429s still end in success, a fifth 503 is reported. A
// final failure, such as a permission reason or a 404, is sent once and never waits.
TEST_F(DriveRequestLoopTest, RetryTable) {
  struct Case {
    const char* name;
    nlohmann::json faults;
    int sends;
    std::size_t waits;
    std::optional<DriveError> error;  ///< none: success
  };
  const nlohmann::json expired = {{"path", "/drive/v3/about"}, {"status", 401}, {"reason", "authError"}};
  // Takes the rule by value, so the shared rules above stay single-shot.
  auto times = [](nlohmann::json rule, int count) {
    rule["times"] = count;
    return rule;
  };
  const nlohmann::json busy = {{"path", "/drive/v3/about"}, {"status", 503}, {"message", "Backend Error"}};
  const nlohmann::json limited = {{"path", "/drive/v3/about"}, {"status", 429}, {"reason", "rateLimitExceeded"}};
  // The repeat after a renewed token does not use up one of the five sends: one 401 and then five
  // 503s make six sends, yet still four waits. A second 401 straight after the renewal is final,
  // which keeps a bad sign-in from looping.
  const std::vector<Case> cases = {
      {"401 twice", nlohmann::json::array({times(expired, 2)}), 2, 0,
       DriveError{DriveErrorKind::SignInExpired,
                  "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server"}},
      {"429 four times", nlohmann::json::array({times(limited, 4)}), 5, 4, std::nullopt},
      {"503 five times", nlohmann::json::array({times(busy, 5)}), 5, 4,
       DriveError{DriveErrorKind::Other, "Google Drive: Backend Error"}},
      {"401 then 503 five times", nlohmann::json::array({expired, times(busy, 5)}), 6, 4,
       DriveError{DriveErrorKind::Other, "Google Drive: Backend Error"}},
      {"403 rate limit", nlohmann::json::array({{{"path", "/drive/v3/about"}, {"status", 403},
                                                 {"reason", "userRateLimitExceeded"}}}),
       2, 1, std::nullopt},
      {"403 permission", nlohmann::json::array({{{"path", "/drive/v3/about"}, {"status", 403},
                                                 {"reason", "insufficientFilePermissions"}}}),
       1, 0,
       DriveError{DriveErrorKind::Permission, "This Google account may view this item but not change it"}},
      {"HTML 400", nlohmann::json::array({{{"path", "/drive/v3/about"}, {"status", 400},
                                           {"body", "<html>Bad</html>"}, {"content_type", "text/html"}}}),
       1, 0, DriveError{DriveErrorKind::Other, "Google Drive answered with error 400"}},
      {"404 without a body", nlohmann::json::array({{{"path", "/drive/v3/about"}, {"status", 404}}}), 1, 0,
       DriveError{DriveErrorKind::NotFound, "It is no longer in Google Drive, or this account cannot see it"}},
      // A connection closed without an answer may have been acted on: not a failure that passes.
      {"dropped connection", nlohmann::json::array({{{"path", "/drive/v3/about"}, {"drop", true}}}), 1, 0,
       DriveError{DriveErrorKind::Network, "Google Drive connection failed: Empty reply from server"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The counts are exact per case, so requests and waits of the case before must be gone.
    reset();
    auto drive = client();
    drive->store_access_token(grant_["access_token"], 3600);
    peer_.fault(test.faults);
    auto answer = api::send(*drive, about(*drive));
    if (test.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *test.error);
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->status, 200);
    }
    EXPECT_EQ(sent("GET", "/drive/v3/about"), test.sends);
    const auto asked = waits();
    // Checked before the loop, so that a wrong number of pauses is reported as such and not as a
    // wrong length.
    ASSERT_EQ(asked.size(), test.waits);
    for (std::size_t n = 0; n < asked.size(); ++n) {
      // The pauses have to grow: 500 to 999 ms for the first, then from 1,000, 2,000 and 4,000 ms,
      // each with less than 500 ms added.
      EXPECT_GE(asked[n].count(), 500L << n);
      EXPECT_LT(asked[n].count(), (500L << n) + 500);
    }
  }
}

// A refused connection never reached a server, so repeating it is harmless. No peer is there to
// log the sends; the four recorded waits stand for the five attempts.
TEST_F(DriveRequestLoopTest, ARefusedPortIsReachedFiveTimes) {
  auto drive = client("http://127.0.0.1:" + std::to_string(refused_port()) + "/drive/v3");
  drive->store_access_token(grant_["access_token"], 3600);
  auto answer = api::send(*drive, about(*drive));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            (DriveError{DriveErrorKind::Network, "Google Drive cannot be reached. Check the network connection"}));
  EXPECT_EQ(waits().size(), 4u);
}

TEST_F(DriveRequestLoopTest, ACreationThatTimedOutIsNotSentAgain) {
  remote::HttpTransportConfig config;
  // Far below the delay of the faults, so that the client gives up while the peer still holds the
  // answer back.
  config.idle_limit = milliseconds(300);
  auto drive = client({}, config);
  drive->store_access_token(grant_["access_token"], 3600);
  peer_.fault({{"method", "POST"}, {"path", "/drive/v3/files"}, {"delay", 3}});
  auto created = api::send(*drive, create(*drive));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, DriveErrorKind::Network);
  // The peer had received the creation, so the file may exist despite the timeout. The count of
  // POSTs runs on through this test: 1 here, 3 after a 429 and its repeat, 4 after the single 500.
  EXPECT_EQ(sent("POST", "/drive/v3/files"), 1);

  // A read that timed out is sent again.
  peer_.fault({{"path", "/drive/v3/about"}, {"delay", 3}});
  auto answer = api::send(*drive, about(*drive));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(sent("GET", "/drive/v3/about"), 2);

  // Google refused before acting: a creation is sent again.
  peer_.fault({{"method", "POST"}, {"path", "/drive/v3/files"}, {"status", 429}, {"reason", "rateLimitExceeded"}});
  ASSERT_TRUE(api::send(*drive, create(*drive)));
  EXPECT_EQ(sent("POST", "/drive/v3/files"), 3);
  // A 5xx may come after Drive acted: not sent again.
  peer_.fault({{"method", "POST"}, {"path", "/drive/v3/files"}, {"status", 500}, {"message", "Internal"}});
  auto failed = api::send(*drive, create(*drive));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (DriveError{DriveErrorKind::Other, "Google Drive: Internal"}));
  EXPECT_EQ(sent("POST", "/drive/v3/files"), 4);
}

TEST_F(DriveRequestLoopTest, ConcurrentRequestsWithAnExpiredTokenRefreshOnce) {
  auto drive = client();
  drive->store_access_token(grant_["access_token"], 30);  // within the 60 s margin: refreshed before use
  std::vector<std::future<bool>> calls;
  for (int n = 0; n < 4; ++n) {
    // Only success or failure leaves the thread. The lambdas borrow the client, which is declared
    // before the futures and so outlives them: a future from std::async waits for its thread when
    // destroyed.
    calls.push_back(std::async(std::launch::async, [&] { return bool(api::send(*drive, about(*drive))); }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get());
  // The threads have to share one renewal; a client that let each thread renew for itself would
  // show up to four token requests.
  EXPECT_EQ(sent("POST", "/token"), 1);
  EXPECT_EQ(sent("GET", "/drive/v3/about"), 4);
}

TEST_F(DriveRequestLoopTest, ARevokedSignInFailsBeforeAnyDriveRequest) {
  // No access token is stored here, so the loop must first exchange the refresh token. That fails,
  // and the GET is not even tried.
  grant_["refresh_token"] = "1//revoked";
  auto drive = client();
  auto answer = api::send(*drive, about(*drive));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, DriveErrorKind::SignInExpired);
  EXPECT_EQ(sent("GET", "/drive/v3/about"), 0);
}

TEST_F(DriveRequestLoopTest, ARecordAnswerThatIsNotTheRecordIsANetworkFailure) {
  auto drive = client();
  // Valid JSON with status 200, but not the record asked for. Sending therefore succeeds and only
  // read_json fails; it works on the answer already received, so the request is not repeated.
  peer_.fault({{"path", "/drive/v3/about"}, {"status", 200}, {"body", R"({"user": null})"}});
  auto answer = api::send(*drive, about(*drive));
  ASSERT_TRUE(answer);
  auto body = api::read_json<AboutBody>(*answer);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(),
            (DriveError{DriveErrorKind::Network, "Google Drive connection failed: error decoding response body"}));
  EXPECT_EQ(sent("GET", "/drive/v3/about"), 1);
}

// Calls the exchange directly, without a client or its token cache, to see the form body and the
// wording of sign-in errors. These differ from Drive's own: the same peer answers, but the text
// speaks of Google sign-in.
TEST_F(DriveRequestLoopTest, TokenExchangeOutcomes) {
  auto transport = api::build_client(runtime::task_pool()).value();
  Endpoints endpoints;
  endpoints.token = peer_.url("/token");
  const OAuthClient oauth{testing_support::DrivePeer::kClientId, std::string(testing_support::DrivePeer::kClientSecret)};
  auto refreshed = auth::exchange_token(*transport, endpoints, oauth,
                                        {{"grant_type", "refresh_token"}, {"refresh_token", grant_["refresh_token"]}});
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->expires_in, 3600u);
  // Finding the text exactly its own length before the end proves that the body ends with it: the
  // client's fields are added after the caller's. If it were missing, find would give npos and the
  // comparison would fail.
  EXPECT_EQ(peer_.log().back()["body"].get<std::string>().find("client_secret=test-secret"),
            peer_.log().back()["body"].get<std::string>().size() - std::string("client_secret=test-secret").size());

  auto revoked = auth::exchange_token(*transport, endpoints, oauth,
                                      {{"grant_type", "refresh_token"}, {"refresh_token", "1//unknown"}});
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().kind, DriveErrorKind::SignInExpired);

  auto wrong_client = auth::exchange_token(*transport, endpoints, OAuthClient{"other", std::nullopt},
                                           {{"grant_type", "refresh_token"}, {"refresh_token", "x"}});
  ASSERT_FALSE(wrong_client);
  EXPECT_EQ(wrong_client.error(),
            (DriveError{DriveErrorKind::Other, "Google sign-in failed: The OAuth client was not found."}));
  // A client without a secret sends no secret field at all, not an empty one.
  EXPECT_EQ(peer_.log().back()["body"], "grant_type=refresh_token&refresh_token=x&client_id=other");

  // An empty access token under status 200 must not pass for a sign-in, or it would only fail
  // later at the first Drive request.
  peer_.fault({{"path", "/token"}, {"status", 200}, {"body", R"({"access_token": ""})"}});
  auto empty = auth::exchange_token(*transport, endpoints, oauth, {{"grant_type", "refresh_token"}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Google sign-in failed: unexpected answer");

  endpoints.token = "http://127.0.0.1:" + std::to_string(refused_port()) + "/token";
  auto unreachable = auth::exchange_token(*transport, endpoints, oauth, {{"grant_type", "refresh_token"}});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, DriveErrorKind::Network);
  // Only the start is compared, since the rest is the transport's own description of the failure.
  EXPECT_EQ(unreachable.error().message.rfind("Google sign-in cannot be reached: ", 0), 0u);
}

TEST(DriveTokenCacheTest, ExpiryNearTheClocksEndSaturates) {
  const auto now = SteadyClock::now();
  // Adding that many seconds would overflow the clock's range and could give a time in the past,
  // making a fresh token look expired. The result stops at the latest time point instead.
  EXPECT_EQ(saturating_expiry(now, UINT64_MAX), SteadyClock::time_point::max());
  EXPECT_EQ(saturating_expiry(now, 10), now + std::chrono::seconds(10));
}

TEST(DriveCredentialsTest, TheClientComesFromTheEnvironmentAtEachUse) {
  ::setenv(auth::kClientIdVariable, " \t ", 1);
  // An identifier of nothing but white space counts as unset. One with other characters is kept
  // exactly as given, spaces included, as " id " shows.
  EXPECT_FALSE(auth::client_credentials());
  ::setenv(auth::kClientIdVariable, " id ", 1);
  ::unsetenv(auth::kClientSecretVariable);
  auto client = auth::client_credentials();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->id, " id ");
  // A missing secret still leaves a usable client; only the identifier is required.
  EXPECT_FALSE(client->secret);
  ::setenv(auth::kClientSecretVariable, "\xff", 1);
  // A lone 0xff byte is not valid UTF-8, and such a secret is treated as absent rather than passed
  // on. The variables are read at each call, so the change made just before is seen.
  EXPECT_FALSE(auth::client_credentials()->secret);
  ::unsetenv(auth::kClientIdVariable);
  ::unsetenv(auth::kClientSecretVariable);
}

}  // namespace
}  // namespace gdrive
