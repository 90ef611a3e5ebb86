/*
 * Tests the channel that carries numbered messages to a page, the set of channels belonging to one
 * call, and the parsing of references. Messages and the final end draw on one counter per channel,
 * shared by its copies, so a receiver can put them in order. After the end, or once the page is
 * gone, sends fail and log nothing. CallChannels hands out one channel per id and ends those still
 * open when it closes.
 */
#include "ipc/channel.h"

#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ipc_recording.h"
#include "support/matchers.h"

namespace ipc {
namespace {

using ::testing::ElementsAre;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

TEST(ChannelTest, NumbersMessagesAndEndsAfterThem) {
  auto window = std::make_shared<ipc_testing::Recording>();
  Channel channel(window, 7);
  // Copies share the counter and the end. The message from one gets 0, the message from the other
  // 1, and the end 2; the second end() adds nothing.
  Channel copy = channel;
  EXPECT_THAT(channel.send_json(R"({"n":0})"), IsOk());
  EXPECT_THAT(copy.send_bytes("\x01"), IsOk());
  copy.end();
  channel.end();
  EXPECT_TRUE(channel.ended());
  EXPECT_THAT(channel.send_json(R"("after end")"),
              FailsWith(base::ErrorKind::other, std::string(kChannelClosedMessage)));
  EXPECT_THAT(window->log(), ElementsAre(R"(7/0 {"n":0})", "7/1 bytes:\x01", "7/2 end"));
}

TEST(ChannelTest, SendersOnManyThreadsGetDistinctIndices) {
  auto window = std::make_shared<ipc_testing::Recording>();
  Channel channel(window, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread works on its own copy, so the shared counter is what the threads contend for.
    threads.emplace_back([channel]() mutable {
      for (int i = 0; i < 250; ++i) EXPECT_THAT(channel.send_json("1"), IsOk());
    });
  }
  for (auto& thread : threads) thread.join();
  // Joined first: an end that overtook a sender would make its remaining sends fail.
  channel.end();
  std::set<std::string> indices;
  // Takes the text before the first space, such as "1/17". 4 threads with 250 messages use indices
  // 0 to 999 and the end takes 1000, which makes 1001 distinct entries; an index given twice would
  // shrink the set.
  for (const std::string& line : window->log()) indices.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(indices.size(), 1001u);
  EXPECT_EQ(window->log().back(), "1/1000 end");
}

TEST(ChannelTest, FailsAtOnceWhenItsPageCanNoLongerReceive) {
  auto window = std::make_shared<ipc_testing::Recording>();
  Channel channel(window, 3);
  EXPECT_THAT(channel.send_json("1"), IsOk());
  window->gone = true;
  // The error is not the one for an ended channel, so a sender can tell the two apart.
  EXPECT_THAT(channel.send_json("2"), FailsWith(base::ErrorKind::other, std::string(kPageGoneMessage)));
  EXPECT_THAT(channel.send_bytes("3"), FailsWith(base::ErrorKind::other, std::string(kPageGoneMessage)));
  EXPECT_THAT(window->log(), ElementsAre("3/0 1"));
}

TEST(CallChannelsTest, OneIdIsOneChannelAndClosingEndsEachOnceAfterItsMessages) {
  auto window = std::make_shared<ipc_testing::Recording>();
  CallChannels channels(window);
  Channel first = channels.open(4);
  Channel again = channels.open(4);
  Channel other = channels.open(5);
  EXPECT_THAT(first.send_json("a"), IsOk());
  EXPECT_THAT(again.send_json("b"), IsOk());
  other.end();
  channels.close();
  channels.close();
  // Opened after the close: the known id keeps its end, a new id is ended from the start.
  EXPECT_TRUE(channels.open(4).ended());
  EXPECT_THAT(channels.open(6).send_json("late"), FailsWith(base::ErrorKind::other, std::string(kChannelClosedMessage)));
  // Channel 5 had ended itself, so closing adds no second end. Channel 4 had two messages and ends
  // at 2, once, although close ran twice. Channel 6 is new after the close and gets its end at 0
  // on opening, so the page is not left waiting for it.
  EXPECT_THAT(window->log(), ElementsAre("4/0 a", "4/1 b", "5/0 end", "4/2 end", "6/0 end"));
}

TEST(ParseChannelReferenceTest, AcceptsOnlyThePrefixAndADecimalId) {
  EXPECT_THAT(parse_channel_reference("plovik-channel:0"), HasValue(0u));
  EXPECT_THAT(parse_channel_reference("plovik-channel:4294967295"), HasValue(4294967295u));
  // 4294967296 is one more than the largest 32-bit id accepted above. Signs, spaces, trailing
  // letters and a prefix in capitals are refused too, and the message repeats the reference
  // unchanged.
  for (const char* bad : {"", "plovik-channel:", "plovik-channel:-1", "plovik-channel:12x", "plovik-channel: 1",
                          "plovik-channel:4294967296", "channel:1", "PLOVIK-CHANNEL:1"}) {
    EXPECT_THAT(parse_channel_reference(bad),
                FailsWith(base::ErrorKind::invalid_input, std::string("Invalid channel reference: ") + bad))
        << bad;
  }
}

}  // namespace
}  // namespace ipc
