/*
 * Tests the bookkeeping of running and past operations. ActiveOperations hands out a registration
 * per id, and the lifetime of that registration decides how long the id is taken; its control
 * block is shared, so work can still see the cancellation after the registration has ended.
 * OperationHistory is a bounded list of records, read newest first, and the tests pin down which
 * record gives way when it is full and which one an id names.
 */
#include "operations/registry.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs/pause_point.h"

namespace operations {
namespace {

using testing_support::FailsWith;
using testing_support::IsOk;

TEST(ActiveOperationsTest, RefusesEmptyDuplicateAndTheThirtyThirdId) {
  ActiveOperations registry;
  EXPECT_THAT(registry.register_operation(""), FailsWith(base::ErrorKind::other, "operation id cannot be empty"));
  // Keeps the registrations alive, since dropping one would free its id and its place.
  std::vector<OperationRegistration> held;
  for (int i = 0; i < 32; ++i) {
    auto registration = registry.register_operation("op-" + std::to_string(i));
    ASSERT_THAT(registration, IsOk());
    held.push_back(std::move(*registration));
  }
  // op-0 is also a duplicate here, yet the answer is about the limit: with 32 held, the count is
  // checked before the id.
  EXPECT_THAT(registry.register_operation("op-0"),
              FailsWith(base::ErrorKind::other, "Too many active operations; wait for one to finish"));
  EXPECT_THAT(registry.register_operation("op-32"),
              FailsWith(base::ErrorKind::other, "Too many active operations; wait for one to finish"));
  // Ends op-31 and leaves 31 held, so the limit no longer hides the duplicate check.
  held.pop_back();
  EXPECT_THAT(registry.register_operation("op-0"),
              FailsWith(base::ErrorKind::other, "operation op-0 is already running"));
  // Takes the freed place, which also shows that the earlier refusal of op-32 left nothing
  // registered.
  EXPECT_THAT(registry.register_operation("op-32"), IsOk());
}

TEST(ActiveOperationsTest, EndingARegistrationCancelsAndRemovesIt) {
  ActiveOperations registry;
  // Declared outside the inner scope so that the block can be examined after its registration is
  // gone.
  std::shared_ptr<OperationControl> control;
  {
    auto registration = registry.register_operation("a");
    ASSERT_THAT(registration, IsOk());
    control = registration->control();
    EXPECT_EQ(registry.find("a"), control);
    EXPECT_FALSE(control->is_cancelled());
  }
  EXPECT_TRUE(control->is_cancelled());
  EXPECT_EQ(registry.find("a"), nullptr);
}

TEST(ActiveOperationsTest, WorkStillHoldingTheBlockOfAnEndedRegistrationStopsAtItsNextPausePoint) {
  ActiveOperations registry;
  std::shared_ptr<OperationControl> held;
  {
    auto registration = registry.register_operation("background");
    ASSERT_THAT(registration, IsOk());
    held = registration->control();
    held->set_paused(true);
    EXPECT_THAT(registry.register_operation("background"),
                FailsWith(base::ErrorKind::other, "operation background is already running"));
  }
  // The block is still paused, but cancellation wins over the pause: the call answers instead of
  // waiting for a resume that nobody would send.
  EXPECT_THAT(vfs::pause_point(*held), FailsWith(base::ErrorKind::cancelled, "cancelled"));
  EXPECT_THAT(registry.register_operation("background"), IsOk()) << "the id is free again";
}

// The program's end: each running operation is cancelled and finishes its own clean-up (here: a paused
// worker that, once cancelled, writes down that it cleaned up) before the wait answers.
TEST(ActiveOperationsTest, CancelAllWaitsForEachOperationToEnd) {
  ActiveOperations registry;
  std::vector<std::thread> workers;
  std::atomic<int> cleaned{0};
  for (const char* id : {"copy", "move"}) {
    auto registration = registry.register_operation(id);
    ASSERT_THAT(registration, IsOk());
    registration->control()->set_paused(true);
    // The worker owns the registration through its closure, which is destroyed only after the body
    // has run. The id therefore stays taken until the clean-up is counted, and the wait below
    // cannot answer before that.
    workers.emplace_back([held = std::move(*registration), &cleaned]() mutable {
      // A paused block holds the worker inside pause_point; cancelling makes the call fail, which
      // ends the loop.
      while (vfs::pause_point(*held.control())) {
      }
      cleaned.fetch_add(1);
    });
  }
  EXPECT_TRUE(registry.cancel_all_and_wait(std::chrono::seconds(30)));
  EXPECT_EQ(cleaned.load(), 2);
  EXPECT_EQ(registry.find("copy"), nullptr);
  for (std::thread& worker : workers) worker.join();
}

TEST(ActiveOperationsTest, CancelAllGivesUpOnAnOperationThatDoesNotEnd) {
  ActiveOperations registry;
  auto stuck = registry.register_operation("stuck");
  ASSERT_THAT(stuck, IsOk());
  // The registration is held by this very thread, so it cannot end during the wait. After 100
  // milliseconds the answer is false, though the operation has been told to cancel.
  EXPECT_FALSE(registry.cancel_all_and_wait(std::chrono::milliseconds(100)));
  EXPECT_TRUE(stuck->control()->is_cancelled());
}

TEST(OperationHistoryTest, DropsTheOldestFinishedRecordWhenFull) {
  OperationHistory history;
  auto record = [](std::string id, std::optional<std::uint64_t> finished) {
    OperationRecord made;
    made.id = std::move(id);
    made.finished = finished;
    return made;
  };
  ASSERT_TRUE(history.append(record("running", std::nullopt)));
  // These make 101 records with the running one, one more than is kept. The running record is the
  // oldest but has not finished, so done-0 is dropped instead and done-1 ends up just before it at
  // index 98.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(history.append(record("done-" + std::to_string(i), 2)));
  auto records = history.newest_first();
  ASSERT_THAT(records, IsOk());
  ASSERT_EQ(records->size(), 100u);
  EXPECT_EQ(records->front().id, "done-99");
  EXPECT_EQ(records->back().id, "running");
  EXPECT_EQ((*records)[98].id, "done-1");
}

TEST(OperationHistoryTest, KeepsARecordThatCanBeRetriedPastTheOthers) {
  OperationHistory history;
  // A finished record counts as one to retry when its list of failed paths is not empty.
  auto record = [](std::string id, std::vector<std::string> failed) {
    OperationRecord made;
    made.id = std::move(id);
    made.finished = 2;
    made.failed = std::move(failed);
    return made;
  };
  ASSERT_TRUE(history.append(record("failed-copy", {"local:///a.txt"})));
  // Of the 151 records 51 must go, and all are plain finished ones: done-0 to done-50. The older
  // failed-copy stays.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(history.append(record("done-" + std::to_string(i), {})));
  auto records = history.newest_first();
  ASSERT_THAT(records, IsOk());
  ASSERT_EQ(records->size(), 100u);
  EXPECT_EQ(records->back().id, "failed-copy");
  EXPECT_EQ(records->front().id, "done-149");
  // With nothing else to drop, the oldest retryable record goes too.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(history.append(record("failed-" + std::to_string(i), {"local:///b"})));
  records = history.newest_first();
  ASSERT_THAT(records, IsOk());
  ASSERT_EQ(records->size(), 100u);
  EXPECT_EQ(records->back().id, "failed-0");
}

TEST(OperationHistoryTest, AnIdUsedAgainNamesItsLatestRun) {
  OperationHistory history;
  OperationRecord first;
  first.id = "copy-1";
  first.status = OperationStatus::complete;
  first.finished = 2;
  ASSERT_TRUE(history.append(first));
  OperationRecord again;
  again.id = "copy-1";
  again.status = OperationStatus::queued;
  ASSERT_TRUE(history.append(again));
  // Two records share the id, and the update must reach the newer one only.
  history.update("copy-1", [](OperationRecord& kept) { kept.status = OperationStatus::running; });
  auto records = history.newest_first();
  ASSERT_THAT(records, IsOk());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].status, OperationStatus::running) << "the latest run is updated";
  EXPECT_EQ((*records)[1].status, OperationStatus::complete) << "the finished run keeps its end";
  auto found = history.find("copy-1");
  ASSERT_THAT(found, IsOk());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->status, OperationStatus::running);
}

}  // namespace
}  // namespace operations
