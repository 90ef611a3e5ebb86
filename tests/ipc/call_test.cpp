/*
 * Checks how a Call ties channels to the page that made it and to its single answer. A reference
 * in the arguments becomes a Channel on that page, and answering or dropping the call ends its
 * channels first. The Recording logs sends, ends and answers in one sequence, so the order itself
 * is tested. A log line reads id/index, then the payload.
 */
#include "ipc/call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ipc_recording.h"
#include "support/matchers.h"

namespace ipc {
namespace {

using ::testing::ElementsAre;
using testing_support::FailsWith;
using testing_support::IsOk;

TEST(CallTest, BindsChannelReferencesToTheCallingPage) {
  auto window = std::make_shared<ipc_testing::Recording>();
  Call call("change_dir", R"({"onUpdate":"plovik-channel:12"})", "5", window->answers(), window);
  EXPECT_EQ(call.command(), "change_dir");
  EXPECT_EQ(call.call_id(), "5");
  auto channel = call.channel("plovik-channel:12");
  ASSERT_TRUE(channel.has_value());
  EXPECT_THAT(channel->send_json("{}"), IsOk());
  EXPECT_THAT(call.channel("__CHANNEL__:12"), FailsWith(base::ErrorKind::invalid_input));
  // The call is still unanswered here, so the log has no end yet. The refused reference left no
  // trace either.
  EXPECT_THAT(window->log(), ElementsAre("12/0 {}"));

  // The reference is well formed, but no page was given to send to.
  Call without_page("change_dir", "", "6", window->answers());
  EXPECT_THAT(without_page.channel("plovik-channel:12"), FailsWith(base::ErrorKind::invalid_input));
}

TEST(CallTest, TheAnswerEndsEveryPassedChannelBeforeItGoes) {
  auto window = std::make_shared<ipc_testing::Recording>();
  {
    // 3 is opened by the command, 4 was passed but never opened, 5 was opened without being listed.
    Call call("probe", "", "1", window->answers(), window, {3, 4});
    auto listed = call.channel("plovik-channel:3");
    auto unlisted = call.channel("plovik-channel:5");
    ASSERT_TRUE(listed && unlisted);
    EXPECT_THAT(listed->send_json("1"), IsOk());
    // The reply is moved out and answered while the call still exists: it is the answer that ends
    // the channels, not the call's destruction.
    Reply reply = std::move(call.reply());
    reply.answer_null();
    EXPECT_THAT(listed->send_json("2"), FailsWith(base::ErrorKind::other, std::string(kChannelClosedMessage)));
    EXPECT_TRUE(unlisted->ended());
  }
  // A call dropped unanswered ends its channels too.
  { Call dropped("probe", "", "2", window->answers(), window, {8}); }
  // Ends take the next free index: channel 3 sent one message at 0 and ends at 1, while the
  // unopened 4 ends at 0. In both calls the ends come before the answer, so the page has them when
  // the answer arrives.
  EXPECT_THAT(window->log(),
              ElementsAre("3/0 1", "3/1 end", "4/0 end", "5/0 end", "answer json null", "8/0 end",
                          R"(answer rejection {"kind":"other","service":null,"message":"background task failed"})"));
}

TEST(CallTest, AChannelKeptPastTheAnswerGoesOnUntilItsOwnerEndsIt) {
  auto window = std::make_shared<ipc_testing::Recording>();
  std::optional<Channel> kept;
  {
    Call call("terminal_open", "", "1", window->answers(), window, {3, 4});
    kept = *call.channel("plovik-channel:3");
    // Must come before the answer, which would otherwise end the channel. Channel 4 has no such
    // call and ends as usual.
    kept->outlive_call();
    Reply reply = std::move(call.reply());
    reply.answer_null();
  }
  EXPECT_THAT(kept->send_bytes("out"), IsOk());
  // The call is gone by now, so this end is left to whoever kept the channel.
  kept->end();
  EXPECT_THAT(window->log(), ElementsAre("4/0 end", "answer json null", "3/0 bytes:out", "3/1 end"));
}

}  // namespace
}  // namespace ipc
