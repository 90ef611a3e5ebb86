#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "localfs/local_fs.h"
#include "localfs/local_fs_internal.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs/channel_stream.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;

struct Received {
  std::vector<std::size_t> sizes;
  std::vector<bool> complete;
  std::vector<vfs::ListingBatch> batches;
  std::optional<base::Error> error;
};

Received drain(vfs::ItemStream<vfs::ListingItem>& stream) {
  Received received;
  while (auto item = stream.next()) {
    if (!*item) {
      received.error = item->error();
      continue;
    }
    received.sizes.push_back((*item)->entries.size());
    received.complete.push_back((*item)->complete);
    received.batches.push_back(std::move(**item));
  }
  return received;
}

/// The producer's batches with a clock that never fires, so the sizes do not depend on the machine's load.
Received produce_without_clock(const std::string& path, runtime::WorkerPool& pool) {
  runtime::Channel<vfs::ListingItem> channel(vfs::kLocalListingCapacity);
  std::thread producer([&, sender = std::move(channel.sender)]() mutable {
    detail::produce_listing(path, sender, pool, std::chrono::hours(1));
  });
  auto stream = vfs::channel_stream(std::move(channel.receiver));
  Received received = drain(*stream);
  producer.join();
  return received;
}

class StreamedListing : public ::testing::Test {
 protected:
  runtime::BlockingPool pool_{2};
  LocalFs local_{pool_};
  testing_support::TempDir dir_;
};

TEST_F(StreamedListing, ThreeHundredFoldersComeInTheBatchSizesOfBothPasses) {
  for (int i = 0; i < 300; ++i) fs::create_directory(dir_.str() + "/d" + std::to_string(i));
  dir_.write("d7/inner", "x");
  Received received = produce_without_clock(dir_.str(), pool_);
  EXPECT_FALSE(received.error.has_value());
  // The second pass's batches double as the first pass's do, from 64.
  EXPECT_EQ(received.sizes, (std::vector<std::size_t>{256, 44, 64, 128, 108}));
  EXPECT_EQ(received.complete, (std::vector<bool>{false, false, false, false, true}));
  // Every folder comes twice: first without its count, then with it.
  std::map<std::string, int> seen;
  for (std::size_t b = 0; b < received.batches.size(); ++b) {
    for (const auto& entry : received.batches[b].entries) {
      ++seen[entry.path];
      EXPECT_EQ(entry.child_count.has_value(), b >= 2);
      if (b >= 2) {
        EXPECT_EQ(entry.child_count, entry.name == "d7" ? 1u : 0u);
      }
    }
  }
  EXPECT_EQ(seen.size(), 300u);
  for (const auto& [path, count] : seen) EXPECT_EQ(count, 2) << path;
}

TEST_F(StreamedListing, AFewFilesComeInOneBatchThenTheEnd) {
  localfs_testing::make_files(dir_.str(), 100);
  Received received = produce_without_clock(dir_.str(), pool_);
  EXPECT_EQ(received.sizes, (std::vector<std::size_t>{100, 0}));
  EXPECT_EQ(received.complete, (std::vector<bool>{false, true}));
}

// The entries are converted by jobs on the listing's pool beside the producer, which converts whatever no job
// took: a pool that starts none of them until the listing is over still gives every entry once, and the
// jobs it starts afterwards touch nothing of the listing that has ended.
TEST_F(StreamedListing, EveryEntryComesOnceWhetherThePoolRunsTheConvertingJobsOrNot) {
  localfs_testing::make_files(dir_.str(), 3'000);
  for (bool pool_busy : {false, true}) {
    SCOPED_TRACE(pool_busy ? "pool busy" : "pool free");
    runtime::BlockingPool pool(1);
    std::promise<void> release;
    if (pool_busy) pool.post([held = release.get_future().share()] { held.wait(); });
    Received received = produce_without_clock(dir_.str(), pool);
    release.set_value();
    pool.shutdown();  // runs the jobs still queued
    EXPECT_FALSE(received.error.has_value());
    std::set<std::string> names;
    std::size_t total = 0;
    for (const auto& batch : received.batches) {
      total += batch.entries.size();
      for (const auto& entry : batch.entries) names.insert(entry.name);
    }
    EXPECT_EQ(total, 3'000u);
    EXPECT_EQ(names.size(), 3'000u);
    EXPECT_EQ(received.complete.back(), true);
  }
}

TEST_F(StreamedListing, AnEmptyFolderIsOneCompleteEmptyBatch) {
  auto stream = local_.list_dir_stream(dir_.str());
  ASSERT_THAT(stream, IsOk());
  Received received = drain(**stream);
  EXPECT_EQ(received.sizes, (std::vector<std::size_t>{0}));
  EXPECT_EQ(received.complete, (std::vector<bool>{true}));
}

TEST_F(StreamedListing, AMissingFolderIsTheOnlyItem) {
  auto stream = local_.list_dir_stream(dir_.str() + "/missing");
  ASSERT_THAT(stream, IsOk());
  Received received = drain(**stream);
  EXPECT_TRUE(received.sizes.empty());
  ASSERT_TRUE(received.error.has_value());
  EXPECT_EQ(*received.error, (base::Error{base::ErrorKind::not_found, "cannot read " + dir_.str() +
                                                                          "/missing: No such file or directory (os error 2)"}));
}

TEST_F(StreamedListing, DroppingTheStreamAfterTheFirstBatchStopsTheWork) {
  localfs_testing::make_files(dir_.str(), 10'000);
  runtime::Channel<vfs::ListingItem> channel(vfs::kLocalListingCapacity);
  std::size_t converted = 0;
  std::thread producer([&, sender = std::move(channel.sender)]() mutable {
    converted = detail::produce_listing(dir_.str(), sender, pool_, std::chrono::hours(1));
  });
  auto first = channel.receiver.receive();
  ASSERT_TRUE(first.has_value());
  ASSERT_THAT(*first, IsOk());
  EXPECT_EQ((*first)->entries.size(), 256u);
  channel.receiver.close();
  producer.join();
  // At most the batch taken, the one waiting in the channel and the one being filled were converted.
  EXPECT_LE(converted, 256u + 512u + 1024u + 1u);
}

TEST_F(StreamedListing, DroppingTheStreamWhileFoldersAreCountedEndsTheProducer) {
  for (int i = 0; i < 3'000; ++i) fs::create_directory(dir_.str() + "/d" + std::to_string(i));
  runtime::Channel<vfs::ListingItem> channel(vfs::kLocalListingCapacity);
  std::thread producer([&, sender = std::move(channel.sender)]() mutable {
    detail::produce_listing(dir_.str(), sender, pool_, std::chrono::hours(1));
  });
  // The first pass brings every folder; the first batch with a count belongs to the second.
  for (;;) {
    auto item = channel.receiver.receive();
    ASSERT_TRUE(item.has_value());
    ASSERT_THAT(*item, IsOk());
    ASSERT_FALSE((*item)->complete);
    if (!(*item)->entries.empty() && (*item)->entries.front().child_count.has_value()) break;
  }
  channel.receiver.close();
  producer.join();
}

}  // namespace
}  // namespace localfs
