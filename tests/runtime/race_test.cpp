#include "runtime/race.h"

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "timing.h"

namespace runtime {
namespace {

using namespace runtime_test;

TEST(RaceTest, StepThatFinishesFirstGivesItsResult) {
  ElasticPool pool;
  std::stop_source watcher;
  EXPECT_EQ(race(pool, watcher.get_token(), [] { return std::string("read 10 bytes"); }), "read 10 bytes");
  EXPECT_EQ(race(pool, std::stop_token(), [] { return 3; }), 3);
  EXPECT_THROW(race(pool, watcher.get_token(), []() -> int { throw std::runtime_error("EIO"); }),
               std::runtime_error);
}

// The step is stuck (a read on a hung server); the cancel answers the caller at once. The step then ends
// late and writes into its buffer and result slot, which must still be alive: ASan reports it otherwise.
TEST(RaceTest, WatcherAnswersAtOnceAndTheLateStepWritesSafely) {
  ElasticPool pool;
  auto unblock = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> stuck{false};
  auto step_thread = std::make_shared<std::atomic<pid_t>>(0);
  {
    auto buffer = std::make_shared<std::vector<char>>(65536);
    std::stop_source watcher;
    std::atomic<bool> answered{false};
    std::jthread canceller([&] {
      EXPECT_TRUE(eventually([&] { return step_thread->load() != 0; }));
      EXPECT_TRUE(eventually_asleep(step_thread->load())) << "the step never got stuck";
      watcher.request_stop();
      // The step stays stuck: only the watcher can answer the caller. If it does not, the step is let go
      // so that the test ends.
      if (!eventually([&] { return answered.load(); })) {
        stuck = true;
        unblock->count_down();
      }
    });
    std::optional<std::size_t> read = race(pool, watcher.get_token(), [buffer, unblock, finished, step_thread] {
      *step_thread = this_thread_id();
      unblock->wait();
      std::fill(buffer->begin(), buffer->end(), 'x');
      *finished = true;
      return buffer->size();
    });
    answered = true;
    canceller.join();
    EXPECT_FALSE(stuck.load()) << "the cancel did not answer the caller while the step was stuck";
    EXPECT_FALSE(read.has_value());
    EXPECT_FALSE(finished->load());
  }  // the caller's frame, its token and its handle on the buffer are gone
  if (!stuck) unblock->count_down();
  EXPECT_TRUE(eventually([&] { return finished->load(); }));
}

// Step and watcher both done by the time the caller looks: cancel wins.
TEST(RaceTest, CancelWinsATie) {
  ElasticPool pool;
  std::stop_source watcher;
  auto result = race(pool, watcher.get_token(), [watcher]() mutable {
    watcher.request_stop();
    return 1;
  });
  EXPECT_FALSE(result.has_value());
}

TEST(RaceTest, RaisedWatcherStartsNoStep) {
  ElasticPool pool;
  std::stop_source watcher;
  watcher.request_stop();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(race(pool, watcher.get_token(), [ran] {
                 *ran = true;
                 return 0;
               }).has_value());
  pool.shutdown();
  EXPECT_FALSE(ran->load());
}

// Many short races with the cancel landing at every moment: each answer is either the value or nothing,
// and nothing touched after the caller left is freed early.
TEST(RaceTest, CancelAtAnyMomentIsSafe) {
  ElasticPool pool;
  for (int round = 0; round < 100; ++round) {
    auto payload = std::make_shared<std::string>("payload");
    std::stop_source watcher;
    std::jthread canceller([&watcher, round] {
      if (round % 2 == 0) std::this_thread::yield();
      watcher.request_stop();
    });
    auto result = race(pool, watcher.get_token(), [payload] {
      payload->append("!");
      return payload->size();
    });
    if (result) {
      EXPECT_EQ(*result, 8u);
    }
  }
}

}  // namespace
}  // namespace runtime
