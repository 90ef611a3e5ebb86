/*
 * Checks that installed terminals come out of the first take alone, while the latest set, kept
 * apart from it, outlives that take until a new one replaces it.
 */
#include "session/sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace session {
namespace {

using testing_support::HasValue;
using testing_support::IsOk;

TerminalMap one(const std::string& id) { return {{id, SavedTerminals{{{"sh", false, "/", {}}}, 0, false, 1}}}; }

TEST(SessionsTest, RestoredTerminalsAreHandedOverOnceAndLatestOnesStay) {
  Sessions sessions;
  EXPECT_THAT(sessions.take_restored_terminals(), HasValue(TerminalMap{}));
  sessions.install_terminals(one("tab-1"));
  EXPECT_THAT(sessions.take_restored_terminals(), HasValue(one("tab-1")));
  EXPECT_THAT(sessions.take_restored_terminals(), HasValue(TerminalMap{}));
  // Installing also fills the latest set, and the takes above have not emptied it.
  EXPECT_EQ(sessions.latest_terminals(), one("tab-1"));
  ASSERT_THAT(sessions.set_latest_terminals(one("tab-2")), IsOk());
  EXPECT_EQ(sessions.latest_terminals(), one("tab-2"));
}

}  // namespace
}  // namespace session
