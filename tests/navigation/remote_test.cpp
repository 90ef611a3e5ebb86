// Server locations in tabs: prepared without connecting, then connected by a listing run with a request id
// that cancel_navigation can stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "navigation/listing.h"
#include "navigation/remote.h"
#include "router/fakes.h"
#include "router/router.h"
#include "session/new_tab.h"

namespace navigation {
namespace {

using ::testing::ElementsAre;

// Both panes start with one tab on the same local folder, and the tests work on the left one,
// tab-1. The fake connectors stay in the test's hands after the router gets them, so a test can
// count connections, hold them at a gate or make them fail.
class RemoteTabTest : public ::testing::Test {
 protected:
  RemoteTabTest() {
    local->memory->put_folder("/home/u");
    router::RouterParts parts;
    parts.local = local;
    parts.connectors = connectors;
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    state::UiState ui;
    ui.left_pane.insert_tab(0, session::new_tab_state(*backend, "local:///home/u", {}), 0);
    ui.right_pane.insert_tab(0, session::new_tab_state(*backend, "local:///home/u", {}), 0);
    // The state is built first and only moved in under the mutex that guards `ui`.
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui = std::move(ui);
  }
  ~RemoteTabTest() override {
    // The gate opens before the pool shuts down, so that a connection still held there by a test
    // that ended early can finish.
    connectors->gate.open();
    pool.shutdown();
  }

  Outcome<ListingReply> connect(const std::string& path, const std::string& request_id) {
    return run_listing(*backend, pool, ListingRequest::connect(path, request_id), state::PaneSide::left, "tab-1", {});
  }

  std::shared_ptr<router_testing::FakeConnectors> connectors = std::make_shared<router_testing::FakeConnectors>();
  std::shared_ptr<router_testing::FakeLocal> local = std::make_shared<router_testing::FakeLocal>();
  std::shared_ptr<state::Backend> backend;
  // Declared last and so destroyed first, while the back end and the fakes its tasks may use still
  // exist.
  runtime::ElasticPool pool;
};

TEST_F(RemoteTabTest, ConnectingAPreparedTabPushesItsOldFolderOnce) {
  ASSERT_TRUE(prepare_remote_location(*backend, state::PaneSide::left, "tab-1", "ssh://box/"));
  EXPECT_EQ(connectors->connects(), 0);
  auto reply = connect("ssh://box/", "req-1");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(connectors->connects(), 1);
  auto tab = *tab_snapshot(*backend, "tab-1");
  EXPECT_THAT(tab.back, ElementsAre("local:///home/u"));
  EXPECT_FALSE(tab.unavailable);
  EXPECT_FALSE(tab.awaiting_connect);
  EXPECT_EQ(tab.pending_request, "req-1");
}

TEST_F(RemoteTabTest, CancelWhileConnectingAnswersThePreparedTab) {
  ASSERT_TRUE(prepare_remote_location(*backend, state::PaneSide::left, "tab-1", "ssh://box/"));
  // The gate must be held before the listing starts, or the connection could complete before there
  // is anything to cancel.
  connectors->gate.hold();
  auto running = std::async(std::launch::async, [this] { return connect("ssh://box/", "req-2"); });
  // Once the connection has arrived at the gate, the cancel is sure to meet a running request.
  ASSERT_TRUE(connectors->gate.wait_for_arrivals(1));
  auto cancelled = cancel_navigation(*backend, "tab-1", "ssh://box/", "req-2");
  ASSERT_TRUE(cancelled);
  auto reply = running.get();
  // A cancelled connection counts as an answer, not an error: the reply carries the tab as it was
  // prepared.
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->tab.current_path, "ssh://box/");
  EXPECT_FALSE(reply->tab.loading);
  ASSERT_TRUE(reply->tab.unavailable);
  EXPECT_EQ(reply->tab.unavailable->message, kConnectToBrowse);
  EXPECT_EQ(reply->updates, 0u);
}

// The rejection keeps the kind the connection failure got from its system call, or the one the SSH rules give
// its message, for the window's advice.
TEST_F(RemoteTabTest, AFailedConnectionRejectsWithItsKindAndKeepsThePreparedTab) {
  struct Case {
    base::ErrorKind kind;
    std::string message;
    failure::FailureKind shown;
  };
  const Case cases[] = {
      {base::ErrorKind::unreachable, "ssh: connect to host box: No route to host", failure::FailureKind::unreachable},
      {base::ErrorKind::refused, "ssh: connect to host box: Connection refused", failure::FailureKind::refused},
      {base::ErrorKind::unknown_host, "Cannot find box: ssh: Could not resolve hostname box", failure::FailureKind::address},
      {base::ErrorKind::other, "Authentication to box failed", failure::FailureKind::authentication},
  };
  int round = 0;
  for (const Case& one : cases) {
    const std::string request = "req-" + std::to_string(++round);
    ASSERT_TRUE(prepare_remote_location(*backend, state::PaneSide::left, "tab-1", "ssh://box/"));
    connectors->connect_failure = base::Error{one.kind, one.message};
    auto reply = connect("ssh://box/", request);
    ASSERT_FALSE(reply);
    // unreachable and refused keep their kind, unknown_host becomes address, and other becomes
    // authentication because of its message. The text itself passes through unchanged.
    EXPECT_EQ(reply.error(), (failure::Failure{one.shown, failure::FailureService::ssh, one.message}));
    auto tab = *tab_snapshot(*backend, "tab-1");
    EXPECT_EQ(tab.current_path, "ssh://box/");
    ASSERT_TRUE(tab.unavailable);
    // The tab shows the prompt to connect again; the failure's own message is only in the reply.
    EXPECT_EQ(tab.unavailable->message, kConnectToBrowse);
  }
}

}  // namespace
}  // namespace navigation
