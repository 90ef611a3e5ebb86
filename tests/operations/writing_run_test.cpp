#include "operations/writing_run.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/waiting.h"
#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

/// A run's frame over an in-memory location: the registry, the history, a silent window, the write slot
/// and an undo history that records the labels it is pushed.
class WritingRunTest : public ::testing::Test {
 protected:
  WritingOperation operation(const std::string& id, TurnTaking turn) {
    WritingOperation made;
    made.services.locations = memory;
    made.services.pool = &pool;
    made.services.operations = &operations;
    made.services.history = &history;
    made.services.emit = [](std::string_view, std::string) { return true; };
    made.services.write_slot = &write_slot;
    made.services.push_undo = [this](std::string label, std::vector<UndoGroup>) {
      std::lock_guard lock(mutex);
      pushed.push_back(label);
    };
    made.op_id = id;
    made.label = "Extracting \u201Cset.tar\u201D";
    made.undo = std::string("Extract archives");
    made.outputs.destination = "/out";
    vfs::FileMeta source;
    source.name = "set.tar";
    source.path = "/in/set.tar";
    made.sources_at_start = {source};
    made.turn = turn;
    return made;
  }

  OperationRecord record(const std::string& id) {
    auto found = history.find(id);
    EXPECT_THAT(found, testing_support::IsOk());
    return found && *found ? **found : OperationRecord{};
  }

  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  runtime::ElasticPool pool;
  ActiveOperations operations;
  OperationHistory history;
  runtime::FifoLock write_slot;
  std::mutex mutex;
  std::vector<std::string> pushed;
};

/// Answers with the end it was given.
base::Result<OperationEnd> given(base::Result<OperationEnd> end) { return end; }

TEST_F(WritingRunTest, APerItemRunWorksWhileAnotherWriterHoldsTheSlotAndPushesItsUndoOnlyWithTheSlot) {
  memory->put_folder("/out");
  std::optional<WriteSlot> other = write_slot.lock();
  auto running = std::async(std::launch::async, [&] {
    return run_writing_operation(
        operation("x-1", TurnTaking::per_item),
        [&](RunningOperation&, OperationOutputs& outputs) {
          EXPECT_EQ(record("x-1").status, OperationStatus::running) << "under way before any turn";
          memory->put_file("/out/a.txt", "a");
          record_output(outputs, memory, "/out/a.txt", pool);
        },
        given);
  });
  // The work is done; the undo record waits for the slot that the other writer holds.
  ASSERT_TRUE(testing_support::eventually([&] { return write_slot.waiting() == 1; }));
  EXPECT_EQ(record("x-1").status, OperationStatus::complete);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(pushed.empty()) << "the undo record was pushed without the slot";
  }
  other.reset();
  ASSERT_EQ(running.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  base::Result<OperationEnd> end = running.get();
  ASSERT_THAT(end, testing_support::IsOk());
  EXPECT_TRUE(end->worked);
  EXPECT_THAT(end->refresh.names, testing::ElementsAre("a.txt"));
  EXPECT_THAT(pushed, testing::ElementsAre("Extract archives"));
  const OperationRecord done = record("x-1");
  EXPECT_EQ(done.destination, "/out");
  EXPECT_THAT(done.source_locations, testing::ElementsAre("/in"));
  EXPECT_EQ(std::get<NoRetryStep>(done.retry), NoRetryStep{});
}

TEST_F(WritingRunTest, ARunCancelledWhileItWaitsForItsTurnDoesNoWorkAndSaysSo) {
  std::optional<WriteSlot> other = write_slot.lock();
  bool worked = false;
  auto running = std::async(std::launch::async, [&] {
    return run_writing_operation(
        operation("x-2", TurnTaking::before_work), [&](RunningOperation&, OperationOutputs&) { worked = true; },
        given);
  });
  ASSERT_TRUE(testing_support::eventually([&] { return write_slot.waiting() == 1; }));
  EXPECT_EQ(record("x-2").status, OperationStatus::queued);
  std::shared_ptr<OperationControl> control = operations.find("x-2");
  ASSERT_NE(control, nullptr);
  control->cancel();
  ASSERT_EQ(running.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  base::Result<OperationEnd> end = running.get();
  ASSERT_THAT(end, testing_support::IsOk());
  EXPECT_FALSE(end->worked);
  EXPECT_FALSE(end->failure.has_value());
  EXPECT_FALSE(worked);
  EXPECT_TRUE(pushed.empty());
  EXPECT_EQ(record("x-2").status, OperationStatus::cancelled);
  EXPECT_EQ(operations.find("x-2"), nullptr) << "the registration ended";
}

TEST_F(WritingRunTest, ItemsThatAllFailedEndInTheirJoinedErrorsWithTheFirstKindRecorded) {
  auto end = run_writing_operation(
      operation("x-3", TurnTaking::before_work),
      [](RunningOperation& running, OperationOutputs& outputs) {
        running.control().failed.fetch_add(2);
        push_item_error(outputs, "a.tar", {base::ErrorKind::limit, "No space left on device"}, "/in/a.tar");
        push_item_error(outputs, "b.tar", {base::ErrorKind::not_found, "gone"}, "/in/b.tar");
      },
      given);
  ASSERT_THAT(end, testing_support::IsOk());
  EXPECT_EQ(end->failure, (base::Error{base::ErrorKind::limit, "a.tar: No space left on device\nb.tar: gone"}));
  const OperationRecord failed = record("x-3");
  EXPECT_EQ(failed.status, OperationStatus::failed);
  EXPECT_EQ(failed.error_kind, base::ErrorKind::limit);
  EXPECT_THAT(failed.failed, testing::ElementsAre("/in/a.tar", "/in/b.tar"));
  EXPECT_THAT(failed.error_kinds, testing::ElementsAre(base::ErrorKind::limit, base::ErrorKind::not_found))
      << "each item keeps its own kind";
}

TEST_F(WritingRunTest, EachItemOutcomeIsRecordedByItsKindAndACancelledFailureOnlyByWhatStayedBehind) {
  memory->put_folder("/out");
  memory->put_file("/out/a.txt", "a");
  const auto item = [](const std::string& name) {
    vfs::FileMeta meta;
    meta.name = name;
    meta.path = "/in/" + name;
    return meta;
  };
  const StagingLeft left{"/out/.staged", {base::ErrorKind::permission, "Permission denied"}};
  const std::string left_text = "Temporary folder remains at /out/.staged: Permission denied";
  std::uint64_t failed_count = 0;
  auto end = run_writing_operation(
      operation("x-4", TurnTaking::per_item),
      [&](RunningOperation& running, OperationOutputs& outputs) {
        OperationControl& control = running.control();
        record_item(control, outputs, item("a"),
                    ItemDone{{"/out/a.txt"}, {ItemNote::left(left)}, running.take_turn()}, memory, pool);
        record_item(control, outputs, item("b"), ItemUnchanged{}, memory, pool);
        record_item(control, outputs, item("c"), ItemSkipped{}, memory, pool);
        record_item(control, outputs, item("d"), ItemFailed{{base::ErrorKind::limit, "No space left on device"}, left},
                    memory, pool);
        control.cancel();
        record_item(control, outputs, item("e"), ItemFailed{base::cancelled().value(), left}, memory, pool);
        failed_count = control.failed.load();
      },
      given);
  ASSERT_THAT(end, testing_support::IsOk());
  ASSERT_FALSE(end->failure) << "a done and an unchanged item count as completed";
  EXPECT_THAT(end->refresh.names, testing::ElementsAre("a.txt"));
  EXPECT_THAT(end->refresh.errors, testing::ElementsAre("a: " + left_text, "d: No space left on device",
                                                        "d: " + left_text, "e: " + left_text));
  EXPECT_THAT(end->refresh.error_kinds,
              testing::ElementsAre(base::ErrorKind::permission, base::ErrorKind::limit, base::ErrorKind::permission,
                                   base::ErrorKind::permission))
      << "a note keeps the kind of the clean-up that failed; the failure keeps its own";
  EXPECT_EQ(failed_count, 1u) << "the cancelled item is not counted as failed";
  const OperationRecord recorded = record("x-4");
  EXPECT_THAT(recorded.failed, testing::ElementsAre("/in/d")) << "only the failed item is retried";
}

// An item whose placing stopped before anything was placed produced nothing: the run fails with the
// placing's kind, in its answer and its history record alike.
TEST_F(WritingRunTest, APlacingThatStoppedBeforeAnyOutputFailsWithItsKind) {
  const auto item = [](const std::string& name) {
    vfs::FileMeta meta;
    meta.name = name;
    meta.path = "/in/" + name;
    return meta;
  };
  auto end = run_writing_operation(
      operation("x-5", TurnTaking::per_item),
      [&](RunningOperation& running, OperationOutputs& outputs) {
        record_item(running.control(), outputs, item("a.zip"),
                    ItemDone{{}, {ItemNote::stopped({base::ErrorKind::limit, "No space left on device"})},
                             running.take_turn()},
                    memory, pool);
      },
      given);
  ASSERT_THAT(end, testing_support::IsOk());
  EXPECT_EQ(end->failure, (base::Error{base::ErrorKind::limit, "a.zip: No space left on device"}));
  const OperationRecord recorded = record("x-5");
  EXPECT_EQ(recorded.error_kind, base::ErrorKind::limit);
  EXPECT_THAT(recorded.error_kinds, testing::ElementsAre(base::ErrorKind::limit));
}

}  // namespace
}  // namespace operations
