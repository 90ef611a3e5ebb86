/*
 * Tests the stream made from a channel's receiving end: batches and errors come out in the order
 * sent, and dropping the stream makes further sends fail.
 */
#include "vfs/channel_stream.h"

#include <thread>

#include <gtest/gtest.h>

#include "vfs/interface_records.h"

namespace vfs {
namespace {

TEST(ChannelStream, YieldsWhatWasSentThenEnds) {
  runtime::Channel<ListingItem> channel(kLocalListingCapacity);
  FileMeta entry;
  entry.name = "a";
  // The sender moves into the thread's function, so it goes away when the producer finishes; that
  // lets the third `next` report the end instead of waiting.
  std::thread producer([sender = std::move(channel.sender), entry]() mutable {
    sender.send(ListingBatch{{entry}, false});
    sender.send(base::fail("cannot read /x: gone"));
  });
  auto stream = channel_stream(std::move(channel.receiver));
  auto first = stream->next();
  auto second = stream->next();
  auto end = stream->next();
  producer.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->entries.at(0).name, "a");
  ASSERT_TRUE(second);
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(second->error().message, "cannot read /x: gone");
  EXPECT_FALSE(end.has_value());
}

TEST(ChannelStream, DroppingTheStreamStopsTheProducer) {
  runtime::Channel<ListingItem> channel(kLocalListingCapacity);
  runtime::Sender<ListingItem> sender = std::move(channel.sender);
  auto stream = channel_stream(std::move(channel.receiver));
  EXPECT_TRUE(sender.send(ListingBatch{}));
  // Dropping the stream drops the receiver it took over, which the producer learns from its next
  // send returning false.
  stream.reset();
  EXPECT_FALSE(sender.send(ListingBatch{}));
}

}  // namespace
}  // namespace vfs
