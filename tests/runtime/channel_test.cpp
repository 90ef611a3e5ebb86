#include "runtime/channel.h"

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "timing.h"

namespace runtime {
namespace {

using namespace runtime_test;

TEST(ChannelTest, DeliversEveryItemInOrderThenTheEnd) {
  for (std::size_t capacity : {0u, 1u, 64u}) {
    auto [sender, receiver] = Channel<int>(capacity);
    std::jthread producer([sender = std::move(sender)]() mutable {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sender.send(i));
      // Destroying the sender ends the stream after the buffered items.
    });
    std::vector<int> got;
    while (std::optional<int> item = receiver.receive()) got.push_back(*item);
    ASSERT_EQ(got.size(), 1000u) << "capacity " << capacity;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
    EXPECT_EQ(receiver.receive(), std::nullopt);  // the end stays the end
  }
}

TEST(ChannelTest, SendWaitsWhileFull) {
  auto [sender, receiver] = Channel<int>(2);
  std::atomic<int> sent{0};
  std::atomic<pid_t> producing{0};
  std::jthread producer([&, sender = std::move(sender)]() mutable {
    producing = this_thread_id();
    for (int i = 0; i < 3; ++i) {
      sender.send(i);
      ++sent;
    }
  });
  ASSERT_TRUE(eventually([&] { return sent == 2; }));
  // Asleep with two items sent: the third send waits.
  ASSERT_TRUE(eventually_asleep(producing.load()));
  EXPECT_EQ(sent.load(), 2) << "a third item went into a channel of two";
  EXPECT_EQ(receiver.receive(), 0);
  ASSERT_TRUE(eventually([&] { return sent == 3; }));
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

// A send given more room than the channel's capacity waits only once that many items wait; a sender
// waiting for the channel's own capacity beside it keeps waiting, and each wakes as soon as its own room
// is made, whichever began waiting first.
TEST(ChannelTest, SendGivenRoomWaitsOnlyOnceThatManyItemsWait) {
  auto [sender, receiver] = Channel<int>(1);
  Sender<int> narrow = sender;
  ASSERT_TRUE(sender.send(0));
  ASSERT_TRUE(sender.send(1, 3));
  ASSERT_TRUE(sender.send(2, 3));

  std::atomic<int> narrow_sent{0};
  std::atomic<int> wide_sent{0};
  std::atomic<pid_t> narrow_thread{0};
  std::atomic<pid_t> wide_thread{0};
  std::jthread narrow_producer([&, narrow = std::move(narrow)]() mutable {
    narrow_thread = this_thread_id();
    narrow.send(10);  // waits until no item waits
    ++narrow_sent;
  });
  ASSERT_TRUE(eventually([&] { return narrow_thread.load() != 0; }));
  ASSERT_TRUE(eventually_asleep(narrow_thread.load())) << "a send of capacity 1 went into three waiting items";
  std::jthread wide_producer([&, &wide = sender]() {
    wide_thread = this_thread_id();
    wide.send(3, 3);  // waits until fewer than three wait
    ++wide_sent;
  });
  // A failed check leaves with the receiver closed first, so that no sender is left waiting at the join.
  struct CloseFirst {
    Receiver<int>& receiver;
    ~CloseFirst() { receiver.close(); }
  } close_first{receiver};
  ASSERT_TRUE(eventually([&] { return wide_thread.load() != 0; }));
  ASSERT_TRUE(eventually_asleep(wide_thread.load())) << "a send of room 3 went into three waiting items";
  EXPECT_EQ(narrow_sent.load() + wide_sent.load(), 0);

  EXPECT_EQ(receiver.receive(), 0);
  ASSERT_TRUE(eventually([&] { return wide_sent == 1; })) << "the wider send was not woken by the room it waits for";
  EXPECT_EQ(narrow_sent.load(), 0);
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), 3);
  ASSERT_TRUE(eventually([&] { return narrow_sent == 1; }));
  EXPECT_EQ(receiver.receive(), 10);
}

TEST(ChannelTest, TimedReceiveTellsTimeoutItemAndEndApart) {
  auto [sender, receiver] = Channel<std::string>(1);
  Received<std::string> none = receiver.receive_for(5ms);
  EXPECT_EQ(none.status, ReceiveStatus::timed_out);
  EXPECT_FALSE(none.item.has_value());

  ASSERT_TRUE(sender.send("batch"));
  Received<std::string> one = receiver.receive_for(kForever);
  EXPECT_EQ(one.status, ReceiveStatus::item);
  EXPECT_EQ(one.item, "batch");

  sender.close();
  EXPECT_EQ(receiver.receive_for(kForever).status, ReceiveStatus::closed);
}

TEST(ChannelTest, StreamEndsOnlyWhenEverySenderIsClosed) {
  auto [sender, receiver] = Channel<int>(4);
  Sender<int> second = sender;
  ASSERT_TRUE(sender.send(1));
  sender.close();
  sender.close();  // idempotent: must not close the copy's share
  ASSERT_TRUE(second.send(2));
  EXPECT_EQ(receiver.receive_for(kForever).item, 1);
  EXPECT_EQ(receiver.receive_for(kForever).item, 2);
  EXPECT_EQ(receiver.receive_for(5ms).status, ReceiveStatus::timed_out);
  second = Sender<int>();
  EXPECT_EQ(receiver.receive_for(kForever).status, ReceiveStatus::closed);
}

// The consumer goes away while the producer waits on a full channel: the producer must wake, learn of it
// and stop.
TEST(ChannelTest, DroppedReceiverWakesABlockedSenderAndFailsLaterSends) {
  auto channel = std::make_unique<Channel<int>>(1);
  Sender<int> sender = std::move(channel->sender);
  std::optional<Receiver<int>> receiver(std::move(channel->receiver));
  channel.reset();
  ASSERT_TRUE(sender.send(1));

  std::atomic<bool> blocked_send_result{true};
  std::atomic<bool> returned{false};
  std::atomic<pid_t> producing{0};
  std::jthread producer([&] {
    producing = this_thread_id();
    blocked_send_result = sender.send(2);  // full: blocks
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return producing.load() != 0; }));
  ASSERT_TRUE(eventually_asleep(producing.load())) << "the send did not wait on the full channel";
  EXPECT_FALSE(returned.load());
  receiver.reset();
  ASSERT_TRUE(eventually([&] { return returned.load(); }));
  EXPECT_FALSE(blocked_send_result.load());
  producer.join();
  EXPECT_TRUE(sender.is_receiver_closed());
  EXPECT_FALSE(sender.send(3));
}

TEST(ChannelTest, ClosedReceiverReleasesBufferedItems) {
  auto [sender, receiver] = Channel<std::shared_ptr<int>>(4);
  auto item = std::make_shared<int>(1);
  std::weak_ptr<int> watch = item;
  ASSERT_TRUE(sender.send(std::move(item)));
  receiver.close();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

// The last sender closing just as the receiver starts waiting must never be missed.
TEST(ChannelTest, NoLostWakeUpOnClose) {
  constexpr int kRounds = 5000;
  std::atomic<Sender<int>*> to_close{nullptr};
  std::jthread closer([&](std::stop_token stop) {
    for (int round = 0; round < kRounds; ++round) {
      Sender<int>* sender;
      while ((sender = to_close.load()) == nullptr) {
        if (stop.stop_requested()) return;  // the test failed early
        std::this_thread::yield();
      }
      sender->close();
      to_close = nullptr;
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    auto [sender, receiver] = Channel<int>(1);
    to_close = &sender;
    ASSERT_EQ(receiver.receive_for(kForever).status, ReceiveStatus::closed) << round;
    ASSERT_TRUE(eventually([&] { return to_close.load() == nullptr; })) << round;
  }
}

}  // namespace
}  // namespace runtime
