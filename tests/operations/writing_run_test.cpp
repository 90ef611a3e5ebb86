#include "operations/writing_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "operations_support/staging.h"
#include "os/files.h"
#include "os/full_io.h"
#include "support/matchers.h"
#include "support/swapper.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/write_journal.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

/// A run's frame over an in-memory location: the registry, the history, a silent window, the write slot
/// and an undo history that records the labels it is pushed.
class WritingRunTest : public ::testing::Test {
 protected:
  RunSpec operation(const std::string& id, TurnTaking turn) {
    RunSpec made;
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
    made.sources = {source};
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

/// A step that does all its work as its plan and plans no items, so a test writes the outputs by hand.
class WorkStep : public Step {
 public:
  explicit WorkStep(std::function<void(RunningOperation&, OperationOutputs&)> work) : work_(std::move(work)) {}
  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>&) override {
    work_(running, outputs);
    return std::vector<vfs::FileMeta>{};
  }
  ItemOutcome run_item(RunningOperation&, std::size_t, const vfs::FileMeta&) override { return ItemSkipped{}; }

 private:
  std::function<void(RunningOperation&, OperationOutputs&)> work_;
};

/// `run` of `spec` with `work` as its whole work.
template <class Work>
base::Result<OperationEnd> run_work(RunSpec spec, Work&& work) {
  WorkStep step(std::forward<Work>(work));
  return run(std::move(spec), step);
}

TEST_F(WritingRunTest, APerItemRunWorksWhileAnotherWriterHoldsTheSlotAndPushesItsUndoOnlyWithTheSlot) {
  memory->put_folder("/out");
  std::optional<WriteSlot> other = write_slot.lock();
  auto running = std::async(std::launch::async, [&] {
    return run_work(
        operation("x-1", TurnTaking::per_item),
        [&](RunningOperation&, OperationOutputs& outputs) {
          EXPECT_EQ(record("x-1").status, OperationStatus::running) << "under way before any turn";
          memory->put_file("/out/a.txt", "a");
          record_output(outputs, memory, "/out/a.txt", pool);
        });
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
    return run_work(
        operation("x-2", TurnTaking::once), [&](RunningOperation&, OperationOutputs&) { worked = true; });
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
  auto end = run_work(
      operation("x-3", TurnTaking::once),
      [](RunningOperation& running, OperationOutputs& outputs) {
        running.control().failed.fetch_add(2);
        push_item_error(outputs, "a.tar", {base::ErrorKind::limit, "No space left on device"}, "/in/a.tar");
        push_item_error(outputs, "b.tar", {base::ErrorKind::not_found, "gone"}, "/in/b.tar");
      });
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
  const operations_support::StagingLeft left{"/out/.staged", {base::ErrorKind::permission, "Permission denied"}};
  const std::string left_text = "Temporary folder remains at /out/.staged: Permission denied";
  std::uint64_t failed_count = 0;
  auto end = run_work(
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
      });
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
  auto end = run_work(
      operation("x-5", TurnTaking::per_item),
      [&](RunningOperation& running, OperationOutputs& outputs) {
        record_item(running.control(), outputs, item("a.zip"),
                    ItemDone{{}, {ItemNote::stopped({base::ErrorKind::limit, "No space left on device"})},
                             running.take_turn()},
                    memory, pool);
      });
  ASSERT_THAT(end, testing_support::IsOk());
  EXPECT_EQ(end->failure, (base::Error{base::ErrorKind::limit, "a.zip: No space left on device"}));
  const OperationRecord recorded = record("x-5");
  EXPECT_EQ(recorded.error_kind, base::ErrorKind::limit);
  EXPECT_THAT(recorded.error_kinds, testing::ElementsAre(base::ErrorKind::limit));
}

/// What happens to a run of two items in the runner's table.
enum class RunEvent {
  none,               ///< both items are placed
  cancelled_queued,   ///< cancelled while it waits for the write slot another writer holds
  cancelled_in_item,  ///< cancelled while the first item works; the second never starts
  every_item_denied,  ///< the location refuses every item with `permission`
  note_left,          ///< the first item leaves a staging behind
};

/// The sources "/in/a" and "/in/b" of a run of two items.
std::vector<vfs::FileMeta> two_sources() {
  std::vector<vfs::FileMeta> sources;
  for (const char* name : {"a", "b"}) {
    vfs::FileMeta source;
    source.name = name;
    source.path = std::string("/in/") + name;
    sources.push_back(std::move(source));
  }
  return sources;
}

/// Places each item as an empty file "/out/{name}" through `location`, taking the write slot for it when
/// the run takes it per item. Each item begins by advancing `clock`, when given, by a second.
class PlaceStep : public Step {
 public:
  PlaceStep(std::shared_ptr<vfs::Vfs> location, TurnTaking turn, RunEvent event)
      : location_(std::move(location)), turn_(turn), event_(event) {}

  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override {
    ++ran;
    if (clock != nullptr) clock->fetch_add(1000);
    if (event_ == RunEvent::cancelled_in_item) {
      running.control().cancel();
      return ItemFailed{base::cancelled().value(), std::nullopt};
    }
    const bool per_item = turn_ == TurnTaking::per_item;
    std::optional<WriteSlot> slot = per_item ? running.take_turn() : std::nullopt;
    if (per_item && !slot) return ItemFailed{base::cancelled().value(), std::nullopt};
    const std::string target = "/out/" + item.name;
    if (auto made = location_->create_file(target, std::nullopt); !made) return ItemFailed{made.error(), std::nullopt};
    ItemDone done{{target}, {}, std::move(slot)};
    if (event_ == RunEvent::note_left && index == 0) {
      done.notes.push_back(ItemNote::left({"/out/.staged", {base::ErrorKind::permission, "Permission denied"}}));
    }
    return done;
  }

  int ran = 0;
  std::atomic<std::uint64_t>* clock = nullptr;

 private:
  std::shared_ptr<vfs::Vfs> location_;
  TurnTaking turn_;
  RunEvent event_;
};

struct RunCase {
  std::string name;
  TurnTaking turn;
  RunEvent event;
  int items_run;
  bool worked;
  std::optional<base::ErrorKind> answer_failure;  ///< the kind the answer fails with; none: it refreshes
  std::vector<std::string> messages;               ///< the answer's messages (or its failure's lines)
  std::vector<std::optional<base::ErrorKind>> kinds;  ///< the record's kind of each message
  OperationStatus status;
  std::optional<base::ErrorKind> record_kind;
  std::vector<std::string> failed;
  std::uint64_t processed;
  /// The record's finish time: the run starts at 1000 ms, each item adds 1000 and a wait for the slot 500.
  std::uint64_t finished;
};

const std::string kLeftNote = "a: Temporary folder remains at /out/.staged: Permission denied";

// The runner over a memory location behind a fault wrapper: for each way a run can end, under both ways of
// taking the write slot, the answer, the history record with its kinds and its times by the run's clock,
// and how far the items went.
TEST_F(WritingRunTest, TheRunnerAnswersAndRecordsEveryWayARunEnds) {
  using enum RunEvent;
  constexpr auto permission = base::ErrorKind::permission;
  constexpr auto cancelled = base::ErrorKind::cancelled;
  // A run that produced nothing answers with its messages: a cancel's note alone is no failure of a kind.
  constexpr auto other = base::ErrorKind::other;
  const std::vector<RunCase> cases = {
      {"placed once", TurnTaking::once, none, 2, true, std::nullopt, {}, {}, OperationStatus::complete, std::nullopt,
       {}, 2, 3000},
      {"placed per item", TurnTaking::per_item, none, 2, true, std::nullopt, {}, {}, OperationStatus::complete,
       std::nullopt, {}, 2, 3000},
      {"cancelled while queued once", TurnTaking::once, cancelled_queued, 0, false, std::nullopt, {}, {},
       OperationStatus::cancelled, cancelled, {}, 0, 1500},
      {"cancelled while queued per item", TurnTaking::per_item, cancelled_queued, 1, true, other, {"Stopped"},
       {cancelled}, OperationStatus::cancelled, cancelled, {}, 0, 2500},
      {"cancelled in an item once", TurnTaking::once, cancelled_in_item, 1, true, other, {"Stopped"},
       {cancelled}, OperationStatus::cancelled, cancelled, {}, 0, 2000},
      {"cancelled in an item per item", TurnTaking::per_item, cancelled_in_item, 1, true, other, {"Stopped"},
       {cancelled}, OperationStatus::cancelled, cancelled, {}, 0, 2000},
      {"every item denied once", TurnTaking::once, every_item_denied, 2, true, permission,
       {"a: Permission denied", "b: Permission denied"}, {permission, permission}, OperationStatus::failed,
       permission, {"/in/a", "/in/b"}, 0, 3000},
      {"every item denied per item", TurnTaking::per_item, every_item_denied, 2, true, permission,
       {"a: Permission denied", "b: Permission denied"}, {permission, permission}, OperationStatus::failed,
       permission, {"/in/a", "/in/b"}, 0, 3000},
      {"a note left once", TurnTaking::once, note_left, 2, true, std::nullopt, {kLeftNote}, {permission},
       OperationStatus::completed_with_warnings, std::nullopt, {}, 2, 3000},
      {"a note left per item", TurnTaking::per_item, note_left, 2, true, std::nullopt, {kLeftNote}, {permission},
       OperationStatus::completed_with_warnings, std::nullopt, {}, 2, 3000},
  };
  int number = 0;
  for (const RunCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string id = "table-" + std::to_string(++number);
    memory = std::make_shared<vfs_testing::MemFs>();
    memory->put_folder("/out");
    auto faults = std::make_shared<vfs_testing::FaultFs>(memory);
    if (row.event == every_item_denied) {
      faults->add({vfs_testing::Fault::Kind::fail, "create_file", "", {permission, "Permission denied"}});
    }
    RunSpec spec = operation(id, row.turn);
    spec.services.locations = faults;
    std::atomic<std::uint64_t> now{1000};
    spec.services.clock = [&now] { return now.load(); };
    spec.undo = CountedUndo{"Place", "files"};
    spec.cancel_note = "Stopped";
    spec.sources = two_sources();
    PlaceStep step(faults, row.turn, row.event);
    step.clock = &now;
    std::optional<WriteSlot> other =
        row.event == cancelled_queued ? std::optional<WriteSlot>(write_slot.lock()) : std::nullopt;
    auto running = std::async(std::launch::async, [&] { return run(spec, step); });
    if (row.event == cancelled_queued) {
      ASSERT_TRUE(testing_support::eventually([&] { return write_slot.waiting() == 1; }))
          << "status so far: " << static_cast<int>(record(id).status);
      now.fetch_add(500);
      operations.find(id)->cancel();
    }
    ASSERT_EQ(running.wait_for(testing_support::kWaitLimit), std::future_status::ready);
    other.reset();
    base::Result<OperationEnd> end = running.get();
    ASSERT_THAT(end, testing_support::IsOk());
    EXPECT_EQ(step.ran, row.items_run);
    EXPECT_EQ(end->worked, row.worked);
    if (row.answer_failure) {
      ASSERT_TRUE(end->failure.has_value());
      EXPECT_EQ(end->failure->kind, *row.answer_failure);
      std::string joined;
      for (const std::string& line : row.messages) joined += (joined.empty() ? "" : "\n") + line;
      EXPECT_EQ(end->failure->message, joined);
    } else {
      EXPECT_FALSE(end->failure.has_value()) << end->failure->message;
      EXPECT_EQ(end->refresh.errors, row.messages);
      EXPECT_EQ(end->refresh.names.size(), static_cast<std::size_t>(row.processed));
    }
    const OperationRecord kept = record(id);
    EXPECT_EQ(kept.status, row.status);
    EXPECT_EQ(kept.error_kind, row.record_kind);
    EXPECT_EQ(kept.errors, row.messages);
    EXPECT_EQ(kept.error_kinds, row.kinds);
    EXPECT_EQ(kept.failed, row.failed);
    EXPECT_EQ(kept.processed, row.processed);
    EXPECT_EQ(kept.started, 1000u) << "the record starts when it is queued";
    EXPECT_EQ(kept.finished, std::optional<std::uint64_t>(row.finished));
    EXPECT_EQ(operations.find(id), nullptr) << "the registration outlived the run";
    EXPECT_EQ(memory->exists("/out/a"), row.processed > 0);
  }
}

/// What happens to an unfollowed change of two items in its table.
enum class ChangeEvent {
  none,             ///< both items are placed
  queued_cancel,    ///< given up by its cancel while another writer holds the slot
  second_denied,    ///< the location refuses the second item with `permission`
  every_one_denied, ///< the location refuses every item with `permission`
  refused,          ///< the step refuses the change as a whole at its first item, with `already_exists`
};

struct ChangeCase {
  std::string name;
  ChangeEvent event;
  int items_run;
  std::optional<base::ErrorKind> refusal;  ///< the kind the end is refused with
  std::vector<std::string> messages;       ///< the record's messages, as the step gave them
  std::vector<std::optional<base::ErrorKind>> kinds;
  OperationStatus status;
  std::optional<base::ErrorKind> record_kind;
  std::uint64_t processed;
};

/// A change's step that describes its record once it has planned, and reads that record from inside its
/// first item.
class DescribedPlaceStep final : public PlaceStep {
 public:
  DescribedPlaceStep(std::shared_ptr<vfs::Vfs> location, OperationHistory& history)
      : PlaceStep(std::move(location), TurnTaking::once, RunEvent::none), history_(history) {}

  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override {
    planned_ = true;
    return PlaceStep::plan(running, outputs, sources);
  }
  std::optional<RecordDescription> description() const override {
    if (!planned_) return std::nullopt;
    return RecordDescription{"Placing 2 items", "/out", {"/in"}};
  }
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override {
    if (auto all = history_.newest_first(); index == 0 && all && !all->empty()) seen = all->front();
    if (refusal) {
      ++ran;
      return RunRefused{*refusal, {}};
    }
    return PlaceStep::run_item(running, index, item);
  }

  std::optional<OperationRecord> seen;  ///< the record as the first item saw it
  std::optional<base::Error> refusal;   ///< what the first item refuses the change with

 private:
  OperationHistory& history_;
  bool planned_ = false;
};

// A change the window does not follow goes through the same runner without a registration or an event:
// its record takes the history's change id, keeps no failed sources, counts what was done, fails only
// when nothing was, a refusal as a whole keeps its one message's kind, and a cancel while it waits (the
// record "queued") refuses it with the cancel's kind before any item runs. What its step described once it
// planned is in the record while the items run.
TEST_F(WritingRunTest, AnUnfollowedChangeIsRecordedAsAChangeWithoutRegisteringOrReporting) {
  using enum ChangeEvent;
  constexpr auto permission = base::ErrorKind::permission;
  constexpr auto cancelled = base::ErrorKind::cancelled;
  const std::string cancel_text(base::cancelled().value().message);
  const std::vector<ChangeCase> cases = {
      {"placed", none, 2, std::nullopt, {}, {}, OperationStatus::complete, std::nullopt, 2},
      {"cancelled while queued", queued_cancel, 0, cancelled, {cancel_text}, {cancelled}, OperationStatus::cancelled,
       cancelled, 0},
      {"one of two denied", second_denied, 2, std::nullopt, {"Permission denied"}, {permission},
       OperationStatus::completed_with_warnings, permission, 1},
      {"every one denied", every_one_denied, 2, std::nullopt, {"Permission denied", "Permission denied"},
       {permission, permission}, OperationStatus::failed, permission, 0},
      {"refused as a whole", refused, 1, base::ErrorKind::already_exists, {"made: File exists"},
       {base::ErrorKind::already_exists}, OperationStatus::failed, base::ErrorKind::already_exists, 0},
  };
  for (const ChangeCase& row : cases) {
    SCOPED_TRACE(row.name);
    memory = std::make_shared<vfs_testing::MemFs>();
    memory->put_folder("/out");
    auto faults = std::make_shared<vfs_testing::FaultFs>(memory);
    if (row.event == every_one_denied || row.event == second_denied) {
      faults->add({vfs_testing::Fault::Kind::fail, "create_file", row.event == second_denied ? "/out/b" : "",
                   {permission, "Permission denied"}});
    }
    std::atomic<int> events{0};
    RunSpec spec = operation("", TurnTaking::once);
    spec.services.locations = faults;
    spec.services.emit = [&events](std::string_view, std::string) {
      ++events;
      return true;
    };
    spec.following = Following::none;
    spec.messages = ItemMessages::as_given;
    spec.undo = std::string();
    spec.sources = two_sources();
    std::stop_source cancel;
    spec.cancel = cancel.get_token();
    DescribedPlaceStep step(faults, history);
    if (row.event == refused) step.refusal = base::Error{base::ErrorKind::already_exists, "made: File exists"};
    std::optional<WriteSlot> other =
        row.event == queued_cancel ? std::optional<WriteSlot>(write_slot.lock()) : std::nullopt;
    auto running = std::async(std::launch::async, [&] { return run(spec, step); });
    if (row.event == queued_cancel) {
      ASSERT_TRUE(testing_support::eventually([&] { return write_slot.waiting() == 1; }));
      auto waiting = history.newest_first();
      ASSERT_THAT(waiting, testing_support::IsOk());
      ASSERT_FALSE(waiting->empty());
      EXPECT_EQ(waiting->front().status, OperationStatus::queued) << "a change waiting for its turn";
      cancel.request_stop();
    }
    ASSERT_EQ(running.wait_for(testing_support::kWaitLimit), std::future_status::ready);
    other.reset();
    base::Result<OperationEnd> end = running.get();
    ASSERT_THAT(end, testing_support::IsOk());
    EXPECT_EQ(step.ran, row.items_run);
    EXPECT_EQ(end->refusal.has_value(), row.refusal.has_value());
    if (row.refusal && end->refusal) {
      EXPECT_EQ(end->refusal->kind, *row.refusal);
    } else {
      EXPECT_EQ(end->refresh.errors, row.messages);
    }
    EXPECT_EQ(events.load(), 0) << "an unfollowed change sent progress";
    auto all = history.newest_first();
    ASSERT_THAT(all, testing_support::IsOk());
    ASSERT_FALSE(all->empty());
    const OperationRecord kept = all->front();
    EXPECT_FALSE(kept.id.empty()) << "the record took no change id";
    EXPECT_EQ(operations.find(kept.id), nullptr) << "an unfollowed change was registered";
    if (row.items_run > 0) {
      ASSERT_TRUE(step.seen.has_value()) << "the item found no record";
      EXPECT_EQ(step.seen->label, "Placing 2 items");
      EXPECT_EQ(step.seen->destination, "/out");
      EXPECT_EQ(step.seen->status, OperationStatus::running);
      EXPECT_EQ(kept.label, "Placing 2 items");
    } else {
      EXPECT_EQ(kept.label, "Extracting \u201Cset.tar\u201D") << "a change that never planned was described";
    }
    EXPECT_EQ(kept.status, row.status);
    EXPECT_TRUE(kept.finished.has_value());
    EXPECT_EQ(kept.error_kind, row.record_kind);
    EXPECT_EQ(kept.errors, row.messages);
    EXPECT_EQ(kept.error_kinds, row.kinds);
    EXPECT_TRUE(kept.failed.empty()) << "a change keeps no failed sources";
    EXPECT_EQ(kept.processed, row.processed);
    EXPECT_EQ(memory->exists("/out/a"), row.processed > 0);
  }
}

}  // namespace
}  // namespace operations

namespace operations {
namespace {

// A run whose cancel leaves its items to a retry: every item not done is a failed source, and the cancel
// is told once, as a note after the errors, whether it came inside an item or while the run waited.
TEST_F(WritingRunTest, ACancelThatLeavesItsItemsToARetryTellsItOnceAsANote) {
  for (RunEvent event : {RunEvent::cancelled_in_item, RunEvent::cancelled_queued}) {
    const std::string id = event == RunEvent::cancelled_queued ? "retry-queued" : "retry-in-item";
    SCOPED_TRACE(id);
    memory->put_folder("/out");
    RunSpec spec = operation(id, TurnTaking::once);
    spec.cancel_note = "Operation cancelled";
    spec.cancelled = CancelledItems::retry;
    spec.sources = two_sources();
    PlaceStep step(memory, TurnTaking::once, event);
    std::optional<WriteSlot> other =
        event == RunEvent::cancelled_queued ? std::optional<WriteSlot>(write_slot.lock()) : std::nullopt;
    auto running = std::async(std::launch::async, [&] { return run(spec, step); });
    if (event == RunEvent::cancelled_queued) {
      ASSERT_TRUE(testing_support::eventually([&] { return write_slot.waiting() == 1; }));
      operations.find(id)->cancel();
    }
    ASSERT_EQ(running.wait_for(testing_support::kWaitLimit), std::future_status::ready);
    other.reset();
    base::Result<OperationEnd> end = running.get();
    ASSERT_THAT(end, testing_support::IsOk());
    EXPECT_FALSE(end->failure.has_value()) << "a cancel is no failure of the items";
    EXPECT_TRUE(end->refresh.errors.empty());
    EXPECT_EQ(end->refresh.notes, (std::vector<RunNote>{{RunNote::Kind::cancelled, "Operation cancelled"}}));
    EXPECT_EQ(end->failed, (std::vector<std::string>{"/in/a", "/in/b"}));
    const OperationRecord kept = record(id);
    EXPECT_EQ(kept.status, OperationStatus::cancelled);
    EXPECT_EQ(kept.errors, std::vector<std::string>{"Operation cancelled"});
    EXPECT_THAT(kept.error_kinds, testing::ElementsAre(base::ErrorKind::cancelled));
    EXPECT_EQ(kept.failed, (std::vector<std::string>{"/in/a", "/in/b"}));
  }
}

}  // namespace
}  // namespace operations

namespace operations {
namespace {

/// Places each item as the file "{folder}/{name}" holding its name, built in a staging noted in `journal`
/// and published under the item's turn of the write slot. The second item stages its bytes, writes a line
/// to `ready` and then waits on `hold`, which never answers, as an item waits for a turn that never comes.
class StagedPlaceStep : public Step {
 public:
  StagedPlaceStep(std::string folder, operations_support::StagingJournal& journal, int ready, int hold)
      : folder_(std::move(folder)), journal_(journal), ready_(ready), hold_(hold) {}

  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override {
    auto folder = os::open_folder(folder_);
    if (!folder) return ItemFailed{{base::ErrorKind::other, "the folder did not open"}, std::nullopt};
    auto staged = operations_support::Staging::create(folder->get(), folder_, operations_support::kImagePrefix, operations_support::StagedKind::file, &journal_);
    if (!staged) return ItemFailed{staged.error(), std::nullopt};
    if (os::write_all(staged->item(), item.name.data(), item.name.size()) != 0) {
      return ItemFailed{{base::ErrorKind::other, "the staged file was not written"}, std::nullopt};
    }
    if (index == 1) {
      const char line[] = "staged\n";
      (void)os::write_all(ready_, line, sizeof line - 1);
      char byte = 0;
      (void)::read(hold_, &byte, 1);
      return ItemFailed{{base::ErrorKind::other, "the hold ended"}, std::nullopt};
    }
    std::optional<WriteSlot> turn = running.take_turn();
    if (!turn) return ItemFailed{base::cancelled().value(), std::nullopt};
    auto published = staged->publish("", item.name, operations_support::Staging::Naming::exact);
    if (!published) return ItemFailed{published.error(), std::nullopt};
    return ItemDone{{folder_ + "/" + *published}, {}, std::move(turn)};
  }

 private:
  std::string folder_;
  operations_support::StagingJournal& journal_;
  int ready_;
  int hold_;
};

/// The hidden staged items directly in `folder`.
std::vector<std::string> staged_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (operations_support::staging_prefix_of(entry.path().filename().string())) found.push_back(entry.path().filename().string());
  }
  return found;
}

// A run killed between its items, on a real disk: its first item's output stands under its final name, the
// second's bytes only under a hidden name, and the next start's clean-up of the journal removes that hidden
// item and the killed process's journal file, keeping the first output.
TEST_F(WritingRunTest, ARunKilledBetweenItsItemsLeavesOnlyHiddenItemsThatTheNextStartRemoves) {
  testing_support::TempDir temp;
  const std::string out = temp.str() + "/out";
  const std::string journal = temp.str() + "/journal";
  std::filesystem::create_directories(out);
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    runtime::ElasticPool child_pool;
    auto local = std::make_shared<localfs::LocalFs>(child_pool, localfs::LocalServices{});
    transfer::WriteJournal writes(journal);
    RunSpec spec = operation("killed", TurnTaking::per_item);
    spec.services.locations = local;
    spec.services.pool = &child_pool;
    spec.outputs.destination = out;
    spec.sources.clear();
    for (const char* name : {"a", "b"}) {
      vfs::FileMeta source;
      source.name = name;
      source.path = temp.str() + "/in/" + name;
      spec.sources.push_back(source);
    }
    StagedPlaceStep step(out, writes, ready[1], hold[0]);
    (void)run(std::move(spec), step);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  // The line comes once the second item is staged; an end of the pipe without it is a child that ended.
  pollfd waiting{ready[0], POLLIN, 0};
  const int polled = ::poll(&waiting, 1, static_cast<int>(testing_support::kWaitLimit.count()));
  char line[16] = {};
  const ssize_t got = polled == 1 ? ::read(ready[0], line, sizeof line - 1) : -1;
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  ::close(hold[1]);
  ASSERT_EQ(std::string(line, got > 0 ? got : 0), "staged\n") << "the run never reached its second item";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";

  EXPECT_EQ(testing_support::files_below(out).count("b"), 0u) << "a partial item stands under its final name";
  EXPECT_EQ(testing_support::read_file(out + "/a"), "a");
  ASSERT_EQ(staged_in(out).size(), 1u) << "the second item's staging is not where the run noted it";

  localfs::LocalFs local(pool, localfs::LocalServices{});
  EXPECT_EQ(transfer::clean_up_after_ended_processes(journal, local), 1u);
  EXPECT_EQ(testing_support::files_below(out), (std::map<std::string, std::string>{{"a", "a"}}))
      << "the clean-up took more or less than the killed run's hidden item";
  EXPECT_TRUE(testing_support::files_below(journal).empty()) << "the killed process's journal file stayed";
}

}  // namespace
}  // namespace operations
