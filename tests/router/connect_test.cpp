/*
 * Covers how the router opens, reuses, replaces and drops server sessions. A location is parsed
 * and handed to backend_for_path; the fake connectors log each connect and close, and the session
 * maps show what was kept. Connection attempts take turns on the router's connect lock. The
 * concurrent tests therefore hold that lock or the connectors' gate, wait until the other thread
 * has queued or arrived, and only then let it go on, which keeps their order fixed without
 * sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "router_fixture.h"
#include "support/matchers.h"
#include "support/waiting.h"

namespace router_testing {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using base::ErrorKind;

/// Parses `location` as a command does and opens its backend.
base::Status open_location(router::Router& router, const std::string& location, std::stop_token cancel = {}) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  return router::backend_for_path(router, *parsed, std::move(cancel));
}

class ConnectTest : public RouterTest {
 protected:
  base::Status open(const std::string& location, std::stop_token cancel = {}) {
    return open_location(*router, location, std::move(cancel));
  }
  /// Waits until `count` callers are queued behind the connect lock's holder.
  void wait_for_waiters(std::size_t count) {
    // A timeout here records a failure but leaves only this helper; the calling test continues.
    ASSERT_TRUE(testing_support::eventually([&] { return router->connect_lock().waiting() >= count; }));
  }
};

TEST_F(ConnectTest, LocationsWithNothingToOpenNeverTakeTheConnectLock) {
  // Held to the end of the test, so a call that tried to take the lock would block and miss the
  // wait limit below.
  auto held = router->connect_lock().lock();
  for (const std::string location : {"/home/u", "local:///x", "computer:///", "network:///", "recycle-bin://",
                                     "zip:///a.zip::/x",
                                     "device://%3A%3A%7B20D04FE0-3AEA-1069-A2D8-08002B30309D%7D%5Cphone"}) {
    auto result = std::async(std::launch::async, [&] { return open(location); });
    ASSERT_EQ(result.wait_for(testing_support::kWaitLimit), std::future_status::ready) << location;
    EXPECT_THAT(result.get(), IsOk()) << location;
  }
  EXPECT_TRUE(connectors->log().empty());
  // These two run on the test's own thread while it still holds the lock, so they have to be
  // refused before the lock is needed.
  EXPECT_THAT(open("ssh://-oProxyCommand=x/"), FailsWith(ErrorKind::invalid_input));
  EXPECT_THAT(open("s3://short/"), FailsWith(ErrorKind::invalid_input, "S3: add this bucket in Connect to Server first"));
}

TEST_F(ConnectTest, TwoConcurrentCallsForOneServerConnectOnce) {
  // With the gate held, the first caller stops inside its connect step and keeps the connect lock
  // meanwhile.
  connectors->gate.hold();
  auto first = std::async(std::launch::async, [&] { return open("s3://" + kIdA + "/photos"); });
  ASSERT_TRUE(connectors->gate.wait_for_arrivals(1));
  auto second = std::async(std::launch::async, [&] { return open("s3://" + kIdA + "/"); });
  // The gate may open only once the second caller is queued; otherwise the first could finish
  // early and the two calls would not overlap.
  wait_for_waiters(1);
  connectors->gate.open();
  EXPECT_THAT(first.get(), IsOk());
  EXPECT_THAT(second.get(), IsOk());
  // One line for two callers: when the second gets its turn it finds the session the first one
  // kept, although the paths differ.
  EXPECT_EQ(connectors->log(), std::vector<std::string>{"connect s3:" + kIdA});
  EXPECT_THAT(router::s3_session(router->s3_sessions(), kIdA), IsOk());
}

TEST_F(ConnectTest, SavedConnectionsConnectUnderTheirTargetAndAreKeptByConnectionId) {
  EXPECT_THAT(open("webdav://" + kIdA + "/docs"), IsOk());
  EXPECT_THAT(open("ftp://" + kIdB), IsOk());
  EXPECT_THAT(open("webdav://" + kIdA + "/other"), IsOk());
  // The third open adds no line, because the session is kept per connection id and not per path.
  EXPECT_EQ(connectors->log(), (std::vector<std::string>{"connect webdav:" + kIdA, "connect ftp:" + kIdB}));
  EXPECT_THAT(router->list_dir("ftp://" + kIdB + "/"), IsOk());
}

TEST_F(ConnectTest, AClosedBackendIsReplacedAndAFailedReconnectionLeavesTheOldEntry) {
  auto old = open_s3(kIdA);
  EXPECT_THAT(open("s3://" + kIdA + "/"), IsOk());
  // The session placed in the map is still open, so it is reused without a connect.
  EXPECT_EQ(connectors->connects(), 0);

  old->open = false;
  connectors->connect_failure = base::Error{ErrorKind::unreachable, "S3: the endpoint does not answer"};
  EXPECT_THAT(open("s3://" + kIdA + "/"), FailsWith(ErrorKind::unreachable, "S3: the endpoint does not answer"));
  // The map still holds the very same closed session: a failed attempt must not remove or replace
  // it.
  EXPECT_EQ(router->s3_sessions().get(kIdA).value(), old);

  connectors->connect_failure.reset();
  EXPECT_THAT(open("s3://" + kIdA + "/"), IsOk());
  auto fresh = router::s3_session(router->s3_sessions(), kIdA);
  ASSERT_THAT(fresh, IsOk());
  EXPECT_NE(*fresh, old);
  // Failed attempts count too, since the fake logs a step before it returns the failure: one
  // refused and one successful connect make 2.
  EXPECT_EQ(connectors->connects(), 2);
}

TEST_F(ConnectTest, GoogleDriveNeedsTheClientAndASavedSignIn) {
  // The token is saved first, so the refusal that follows can only come from the missing client
  // credentials.
  connectors->drive_tokens["me@x.org"] = "refresh-1";
  EXPECT_THAT(open("gdrive://me@x.org/My Drive"),
              FailsWith(ErrorKind::unsupported, "Google Drive is not set up in this build of Plovik"));
  connectors->drive_client = vfs::DriveClientCredentials{"id", "secret"};
  EXPECT_THAT(open("gdrive://other@x.org/"),
              FailsWith(ErrorKind::permission, "Not signed in to Google Drive as other@x.org. Sign in from Edit Server"));
  // This failure strikes after the Drive session was created, so the empty map entry below shows
  // that a session is kept only once its check has passed.
  connectors->drive_check_failure = base::Error{ErrorKind::permission, "Google Drive: access was revoked"};
  EXPECT_THAT(open("gdrive://me@x.org/"), FailsWith(ErrorKind::permission, "Google Drive: access was revoked"));
  EXPECT_EQ(router->drive_sessions().get("me@x.org").value(), nullptr);

  connectors->drive_check_failure.reset();
  EXPECT_THAT(open("gdrive://me@x.org/"), IsOk());
  EXPECT_THAT(router::gdrive_session(*router, "me@x.org"), IsOk());
  EXPECT_THAT(open("gdrive://me@x.org/Shared"), IsOk());
  EXPECT_EQ(connectors->connects(), 2);  // the one whose check failed, and the kept one
}

TEST_F(ConnectTest, ALostSshSessionIsReplacedAndClosedBeforeTheCallSucceeds) {
  auto lost = open_ssh("box");
  // The fake logs a close with the login folder, so a distinct folder tells which session was
  // closed.
  lost->login_folder = "/old";
  lost->alive = false;
  std::weak_ptr<FakeSsh> watch = lost;
  // Dropping the test's own reference leaves the map with the last one; the weak pointer then
  // shows when the session is destroyed.
  lost.reset();
  EXPECT_THAT(open("ssh://box/etc"), IsOk());
  // The order matters: the replacement is connected before the lost session is closed.
  EXPECT_EQ(connectors->log(), (std::vector<std::string>{"connect box", "close /old"}));
  EXPECT_TRUE(watch.expired());
  EXPECT_THAT(router::ssh_session(*router, "box"), IsOk());

  // A lost session that an operation still holds is only let go by the map, not closed under its user.
  auto held = router->ssh_sessions().get("box").value();
  static_cast<FakeSsh&>(*held).alive = false;
  EXPECT_THAT(open("ssh://box/"), IsOk());
  // The two earlier lines plus one new connect. No close is logged, because `held` still refers to
  // the lost session.
  EXPECT_EQ(connectors->log().size(), 3u);
  EXPECT_EQ(connectors->log().back(), "connect box");
}

TEST_F(ConnectTest, AnOpenSshSessionAnswersWhileAnotherAttemptHoldsTheLock) {
  open_ssh("box");
  // This thread plays the running attempt; the SSH call below must finish while the lock stays
  // taken.
  auto held = router->connect_lock().lock();
  auto result = std::async(std::launch::async, [&] { return open("ssh://box/~"); });
  ASSERT_EQ(result.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_THAT(result.get(), IsOk());

  // An open S3 connection still waits for the running attempt.
  open_s3(kIdA);
  auto s3 = std::async(std::launch::async, [&] { return open("s3://" + kIdA + "/"); });
  wait_for_waiters(1);
  // Every other thread asleep: the open waits, and it cannot end until the attempt lets the lock go.
  ASSERT_TRUE(testing_support::eventually_quiet());
  EXPECT_EQ(s3.wait_for(0ms), std::future_status::timeout);
  held.unlock();
  EXPECT_THAT(s3.get(), IsOk());
  // Even after its wait the S3 call connects nothing, because it finds the open session.
  EXPECT_EQ(connectors->connects(), 0);
}

TEST_F(ConnectTest, ACallAbandonedWhileWaitingReleasesItsTurnAndKeepsNothing) {
  auto held = router->connect_lock().lock();
  std::stop_source abandon;
  auto waiting = std::async(std::launch::async, [&] { return open("ftp://" + kIdA + "/", abandon.get_token()); });
  // Makes sure the stop request reaches a call that is already queued, not one that has yet to
  // start.
  wait_for_waiters(1);
  abandon.request_stop();
  // The lock is still held here, so it is the stop request that ends the wait, not a free lock.
  EXPECT_THAT(waiting.get(), FailsWith(ErrorKind::cancelled));
  held.unlock();
  EXPECT_EQ(router->ftp_sessions().get(kIdA).value(), nullptr);
  EXPECT_THAT(open("ftp://" + kIdA + "/"), IsOk());
  // Only the last open connected. It also shows that the abandoned call did not keep the lock.
  EXPECT_EQ(connectors->connects(), 1);

  // Given up during the attempt: the connection it made is not kept.
  connectors->gate.hold();
  std::stop_source during;
  auto connecting = std::async(std::launch::async, [&] { return open("ssh://box/", during.get_token()); });
  // The gate counts arrivals over the whole test: the FTP connect above was the first, this SSH
  // step is the second.
  ASSERT_TRUE(connectors->gate.wait_for_arrivals(2));
  during.request_stop();
  connectors->gate.open();
  EXPECT_THAT(connecting.get(), FailsWith(ErrorKind::cancelled));
  EXPECT_EQ(router->ssh_sessions().get("box").value(), nullptr);
  // The fake gives a new session the login folder "/home/" plus the host, so this line shows that
  // the connection was made and then closed again.
  EXPECT_EQ(connectors->log().back(), "close /home/box");
}

TEST_F(ConnectTest, AReloadConnectsAgainOnlyTheServersWhoseConnectionWasLost) {
  auto lost_ssh = open_ssh("box");
  lost_ssh->alive = false;
  open_ssh("live");
  auto lost_s3 = open_s3(kIdA);
  lost_s3->open = false;
  auto lost_ftp = open_ftp(kIdB, "/");
  lost_ftp->open = false;
  const std::vector<std::string> shown = {
      "ssh://box/srv",     "ssh://box/srv/other",  // one server shown twice is connected once
      "ssh://live/home",                           // a live session is left alone
      "ssh://gone/home",                           // no kept session: disconnected, stays so
      "s3://" + kIdA + "/photos", "ftp://" + kIdB + "/pub",
      "webdav://" + kIdA + "/",                    // never opened
      "local:///tmp",      "not a location",
  };
  // Counts servers, not locations: box is shown twice but counts once, which with the S3 and the
  // FTP server makes 3. The log follows the order of `shown`.
  EXPECT_EQ(router::reconnect_lost(*router, shown), 3u);
  EXPECT_EQ(connectors->log(), (std::vector<std::string>{"connect box", "connect s3:" + kIdA, "connect ftp:" + kIdB}));
  EXPECT_THAT(router::ssh_session(*router, "box"), IsOk());
  EXPECT_THAT(router::s3_session(router->s3_sessions(), kIdA), IsOk());
  EXPECT_THAT(router::ftp_session(router->ftp_sessions(), kIdB), IsOk());
  EXPECT_EQ(router->ssh_sessions().get("gone").value(), nullptr);
  EXPECT_EQ(router->webdav_sessions().get(kIdA).value(), nullptr);

  // A server that does not answer yet keeps its lost backend, and the reload goes on with the others.
  auto again = router->s3_sessions().get(kIdA).value();
  // The map hands out the interface type; the flag exists only on the fake, hence the cast.
  static_cast<FakeS3&>(*again).open = false;
  connectors->connect_failure = base::Error{ErrorKind::unreachable, "S3: the endpoint does not answer"};
  // The other servers are open again since the first reload, so the S3 server is the only one
  // tried, and its failure leaves 0.
  EXPECT_EQ(router::reconnect_lost(*router, shown), 0u);
  EXPECT_EQ(router->s3_sessions().get(kIdA).value(), again);
}

TEST_F(ConnectTest, ASavedConnectionSavedAgainIsConnectedAgainForTheTabsThatShowIt) {
  auto old = open_s3(kIdA);
  // The old session is still open, yet renewing replaces it, whereas opening a location would have
  // reused it.
  EXPECT_THAT(router::renew_session(*router, "s3:" + kIdA), IsOk());
  EXPECT_EQ(connectors->log(), std::vector<std::string>{"connect s3:" + kIdA});
  auto fresh = router::s3_session(router->s3_sessions(), kIdA);
  ASSERT_THAT(fresh, IsOk());
  EXPECT_NE(*fresh, old);
  EXPECT_THAT(router->list_dir("s3://" + kIdA + "/"), IsOk());

  // A server nobody opened stays closed; one that does not answer now is kept by nothing.
  EXPECT_THAT(router::renew_session(*router, "webdav:" + kIdB), IsOk());
  EXPECT_EQ(connectors->connects(), 1);
  open_ftp(kIdB, "/");
  connectors->connect_failure = base::Error{ErrorKind::unreachable, "FTP: the server does not answer"};
  // A failed connect is not an error here, and the old session is gone afterwards; a reload, by
  // contrast, keeps the lost one.
  EXPECT_THAT(router::renew_session(*router, "ftp:" + kIdB), IsOk());
  EXPECT_EQ(router->ftp_sessions().get(kIdB).value(), nullptr);
}

TEST_F(ConnectTest, ForgottenSessionsAreGone) {
  open_ssh("box");
  open_s3(kIdA);
  router->drive_sessions().put("me@x.org", std::make_shared<FakeDrive>());
  // A bare name means an SSH host; the other kinds are written with their prefix and a colon.
  EXPECT_THAT(router::forget_session(*router, "box"), IsOk());
  EXPECT_THAT(router::forget_session(*router, "s3:" + kIdA), IsOk());
  EXPECT_THAT(router::forget_session(*router, "gdrive:me@x.org"), IsOk());
  // Forgetting a server that has no session succeeds as well.
  EXPECT_THAT(router::forget_session(*router, "ftp:" + kIdB), IsOk());
  EXPECT_EQ(router->ssh_sessions().get("box").value(), nullptr);
  EXPECT_EQ(router->s3_sessions().get(kIdA).value(), nullptr);
  EXPECT_EQ(router->drive_sessions().get("me@x.org").value(), nullptr);
}

TEST_F(ConnectTest, ForgettingAnSshHostClosesTheSessionOnlyWhenTheMapHeldTheLastReference) {
  auto held = open_ssh("box");
  held->login_folder = "/held";
  EXPECT_THAT(router::forget_session(*router, "box"), IsOk());
  // The test's own reference keeps the session in use, so it leaves the map without being closed.
  EXPECT_TRUE(connectors->log().empty());
  held.reset();

  // The returned pointer is a temporary that ends with this statement, so the map alone holds the
  // session and forgetting it must close it.
  open_ssh("ftp")->login_folder = "/ftp-host";
  // "ftp" without its colon is an SSH host.
  EXPECT_THAT(router::forget_session(*router, "ftp"), IsOk());
  EXPECT_EQ(connectors->log(), (std::vector<std::string>{"close /ftp-host"}));
  EXPECT_THAT(router::forget_session(*router, "s3:"), IsOk());
}

TEST(ServerConnectorsDefaults, EveryKindIsRefusedUntilItsConnectorIsBuilt) {
  // The parts keep their default values, so none of the fake connectors stands behind this router.
  router::RouterParts parts;
  router::Router bare(std::move(parts));
  EXPECT_THAT(open_location(bare, "s3://" + kIdA + "/"),
              FailsWith(ErrorKind::unsupported, "This location does not support this operation"));
  EXPECT_THAT(open_location(bare, "ssh://box/"), FailsWith(ErrorKind::unsupported));
  EXPECT_THAT(open_location(bare, "gdrive://me@x.org/"),
              FailsWith(ErrorKind::unsupported, "Google Drive is not set up in this build of Plovik"));
}

}  // namespace
}  // namespace router_testing
