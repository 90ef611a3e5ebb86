/*
 * Checks the page bridge's plain logic without a web view: which page load counts as current,
 * which requests the IPC check lets through, and which ids a channel list yields. The three tests
 * share no state. Their tables give each refused input its own expected result, so a check that
 * refuses for the wrong reason fails too.
 */
#include "webview/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace webview {
namespace {

TEST(PageLoads, OnlyTheCommittedLoadIsCurrentUntilTheViewIsGone) {
  PageLoads loads;
  // Load 0 is current before any commit, so work started that early is not taken for stale.
  EXPECT_TRUE(loads.is_current(0));
  loads.committed();
  std::uint64_t first = loads.current();
  EXPECT_TRUE(loads.is_current(first));
  loads.committed();
  EXPECT_FALSE(loads.is_current(first));
  std::uint64_t second = loads.current();
  loads.view_gone();
  EXPECT_FALSE(loads.is_current(second));
  loads.committed();  // a late load signal never brings a destroyed view back
  EXPECT_FALSE(loads.is_current(second));
  // The next number up is tried as well, so the late commit cannot have opened a new load under
  // it.
  EXPECT_FALSE(loads.is_current(second + 1));
}

TEST(CheckIpcRequest, RefusesWrongMethodOriginOrKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // The last two keys differ from the right one in the final character and by one extra character,
  // so comparing just the length or a prefix would let one through.
  struct Case {
    const char* method;
    const char* origin;
    const char* key;
    RefusalKind expected;
  } cases[] = {
      {"POST", "plovik://localhost", key.c_str(), RefusalKind::none},
      {"GET", "plovik://localhost", key.c_str(), RefusalKind::method},
      {"OPTIONS", "plovik://localhost", key.c_str(), RefusalKind::method},
      {"POST", nullptr, key.c_str(), RefusalKind::origin},
      {"POST", "null", key.c_str(), RefusalKind::origin},
      {"POST", "http://localhost", key.c_str(), RefusalKind::origin},
      {"POST", "plovik://localhost.evil", key.c_str(), RefusalKind::origin},
      {"POST", "plovik://localhost", nullptr, RefusalKind::key},
      {"POST", "plovik://localhost", "", RefusalKind::key},
      {"POST", "plovik://localhost", "0123456789abcdef0123456789abcdee", RefusalKind::key},
      {"POST", "plovik://localhost", "0123456789abcdef0123456789abcdef0", RefusalKind::key},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_ipc_request(c.method, c.origin, c.key, key), c.expected)
        << c.method << " " << (c.origin ? c.origin : "(none)") << " " << (c.key ? c.key : "(none)");
  }
  // An empty expected key matches nothing, not even an equally empty one.
  EXPECT_EQ(check_ipc_request("POST", "plovik://localhost", "", ""), RefusalKind::key);
}

TEST(ParseChannelList, GivesTheDecimalIdsAndSkipsAnythingElse) {
  using ::testing::ElementsAre;
  EXPECT_THAT(parse_channel_list(nullptr), ElementsAre());
  EXPECT_THAT(parse_channel_list(""), ElementsAre());
  EXPECT_THAT(parse_channel_list("3"), ElementsAre(3u));
  EXPECT_THAT(parse_channel_list("3,4,4294967295"), ElementsAre(3u, 4u, 4294967295u));
  // 4294967296 is one more than 32 bits hold; it is skipped, not wrapped to 0, just as -1 is not
  // wrapped to 4294967295.
  EXPECT_THAT(parse_channel_list(",7,,x,-1, 2,4294967296,8,"), ElementsAre(7u, 8u));
}

}  // namespace
}  // namespace webview
