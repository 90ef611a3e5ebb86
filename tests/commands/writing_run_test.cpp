/*
 * Exercises the life of a writing operation: it is registered under an id, reports progress
 * events, waits for the one write slot, collects outputs and errors, records an undo step and ends
 * in an answer that refreshes the tabs. The fixture joins a backend over in-memory files with a
 * registry of operations and a recorder of events. The early tests take the stages one at a time,
 * using threads and futures where a call may block. The last one passes a whole run through all of
 * them and checks what is visible at each point.
 */
#include "operations/writing_run.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/control.h"
#include "commands/outcome.h"
#include "commands/transfers.h"
#include "navigation/tabs.h"
#include "router/router.h"
#include "session/new_tab.h"
#include "support/matchers.h"
#include "support/waiting.h"
#include "transfer/copy_file.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"

namespace commands {
namespace {

using operations::CountedUndo;
using operations::finish_operation;
using operations::OperationEnd;
using operations::operation_label;
using operations::OperationOutputs;
using operations::push_item_error;
using operations::push_operation_error;
using operations::record_operation_undo;
using operations::record_output;
using operations::RunningOperation;
using operations::unix_time_millis;
using operations::RunSpec;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


/// Stands in for the window: records every event it is sent, in order.
class RecordingEvents {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder must outlive the
  // operations that send to it. Events arrive from ticker threads as well as from the test, hence
  // the mutex; waiters are woken after it is released so that they can take it at once.
  operations::EmitEvent emit() {
    return [this](std::string_view name, std::string payload) {
      {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(name, "operation-progress");
        events_.push_back(nlohmann::json::parse(payload));
      }
      changed_.notify_all();
      return true;
    };
  }

  // Returns copies, so a test can look at them without the lock while further events still arrive.
  std::vector<nlohmann::json> of(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> found;
    for (const auto& event : events_) {
      if (event["id"] == id) found.push_back(event);
    }
    return found;
  }

  /// Waits for an event of `id` for which `test` holds; false only when none came at all.
  template <class Test>
  bool wait_for(const std::string& id, Test test) {
    std::unique_lock lock(mutex_);
    // Each wake-up scans the list from its start, so an event that came before the call counts as
    // well and a test cannot miss it by asking late.
    return changed_.wait_for(lock, testing_support::kWaitLimit, [&] {
      for (const auto& event : events_) {
        if (event["id"] == id && test(event)) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> events_;
};

class WritingRunTest : public ::testing::Test {
 protected:
  WritingRunTest() {
    router::RouterParts parts;
    parts.local = memory;
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui.emplace();
  }

  // Registers the operation and starts its progress reports. The caller owns the returned guard,
  // and its end closes the operation. Moving it out of the result must not send a final event,
  // since some tests count the events exactly.
  RunningOperation start(const std::string& id, const std::string& label = "Compressing 2 folders") {
    auto started = operations::start_operation(operations, id, events.emit(), backend->write_slot, backend, label);
    EXPECT_THAT(started, testing_support::IsOk());
    return std::move(*started);
  }

  std::uint64_t revision() {
    std::lock_guard lock(backend->navigation_mutex);
    return backend->ui->revision;
  }
  /// The undo history's push, as a run takes it.
  operations::PushUndo push_undo() {
    // Captures the fixture, so the returned function must not be used after the test.
    return [this](std::string label, std::vector<operations::UndoGroup> groups) {
      state::push_undo(*backend, std::move(label), std::move(groups));
    };
  }
  // Copies the records while the undo lock is held; the tests then compare them without holding
  // it.
  std::vector<operations::UndoRecord> undo_records() {
    auto held = backend->undo.lock.lock();
    return {backend->undo.records.begin(), backend->undo.records.end()};
  }

  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations operations;
  RecordingEvents events;
  // Declared last and therefore destroyed first, while the backend and the recorder still exist.
  runtime::ElasticPool listings;
};

TEST(OperationLabelTest, OneItemIsNamedOtherCountsAreCounted) {
  const std::vector<std::string> one{"Photos"};
  const std::vector<std::string> three{"a", "b", "c"};
  // With exactly one item the noun is not used at all: the item's name appears in quotes. Any
  // other count, zero included, gives the number and the noun.
  EXPECT_EQ(operation_label("Compressing", one, "folders"), "Compressing \u201CPhotos\u201D");
  EXPECT_EQ(operation_label("Compressing", three, "folders"), "Compressing 3 folders");
  EXPECT_EQ(operation_label("Compressing", {}, "folders"), "Compressing 0 folders");
}

TEST(UnixTimeTest, WholeMillisecondsAndZeroBeforeNineteenSeventy) {
  using std::chrono::system_clock;
  // 1500 ms and 999 µs is 1500.999 ms; the part below a millisecond is cut off, not rounded up to
  // 1501.
  EXPECT_EQ(unix_time_millis(system_clock::time_point(1500ms + 999us)), 1500u);
  // The result is unsigned, so a negative time has to be held at 0; converted directly, -1 would
  // turn into a huge number.
  EXPECT_EQ(unix_time_millis(system_clock::time_point(-1ms)), 0u);
  EXPECT_EQ(unix_time_millis(system_clock::time_point(-86'400s)), 0u);
  // Guards the unit: the present time counted in seconds would be about a thousand times smaller
  // and fall below this bound.
  EXPECT_GT(unix_time_millis(), 1'600'000'000'000u);
}

TEST_F(WritingRunTest, AShortOperationSendsTheFirstAndTheFinalEventOnly) {
  {
    // The ticker is recognised by comparison: the threads present now but not in this earlier set
    // were started by start().
    const std::set<pid_t> before = testing_support::thread_ids();
    RunningOperation running = start("short");
    const std::set<pid_t> ticker = testing_support::threads_started_since(before);
    ASSERT_FALSE(ticker.empty()) << "no ticker thread started";
    // The destination is set after the first event has gone out, so that event shows null and the
    // final one is the first that can carry the value.
    running.control().set_destination("local:///out");
    running.finish_progress();
    // A second call must send nothing. Exactly two events are expected below, and the end of the
    // guard must not add a third either.
    running.finish_progress();
    // The stopped ticker's thread ends while the guard still lives: no tick can follow the final event.
    EXPECT_TRUE(testing_support::eventually_ended(ticker));
  }
  auto sent = events.of("short");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["finished"], false);
  EXPECT_EQ(sent[0]["label"], "Compressing 2 folders");
  EXPECT_EQ(sent[0]["destination"], nullptr);
  EXPECT_EQ(sent[1]["finished"], true);
  EXPECT_EQ(sent[1]["destination"], "local:///out");
  EXPECT_EQ(operations.find("short"), nullptr) << "ending the guard ends the registration";
}

TEST_F(WritingRunTest, DroppingTheGuardSendsTheFinalEventAndNothingFollowsIt) {
  // Both variables live outside the block so that the control and the ticker can still be examined
  // after the guard is gone.
  std::shared_ptr<operations::OperationControl> control;
  std::set<pid_t> ticker;
  {
    const std::set<pid_t> before = testing_support::thread_ids();
    RunningOperation running = start("dropped");
    ticker = testing_support::threads_started_since(before);
    ASSERT_FALSE(ticker.empty()) << "no ticker thread started";
    // Shares ownership of the control. The registration ends with the guard, and this pointer is
    // what keeps the control readable afterwards.
    control = operations.find("dropped");
  }
  // The guard was dropped without finish_progress, and its end also marks the control as
  // cancelled, so work still holding the control learns to stop.
  EXPECT_TRUE(control->is_cancelled());
  // The ticker's thread is gone: nothing can follow the final event.
  EXPECT_TRUE(testing_support::eventually_ended(ticker));
  auto sent = events.of("dropped");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back()["finished"], true);
}

TEST_F(WritingRunTest, PausingShowsInTheNextEvent) {
  RunningOperation running = start("paused");
  running.control().set_paused(true);
  // No event is sent by hand here; the change shows up when the ticker next reports.
  EXPECT_TRUE(events.wait_for("paused", [](const nlohmann::json& event) { return event["paused"] == true; }));
  running.finish_progress();
  EXPECT_EQ(events.of("paused").back()["finished"], true);
}

TEST_F(WritingRunTest, ThreeWritersRunInArrivalOrderAndTheWaitingOnesReportQueued) {
  std::vector<std::string> order;
  std::mutex order_mutex;
  std::promise<void> first_may_finish;
  // The body of each writer thread: take a turn, note the arrival, then keep the slot until hold
  // is fulfilled. The slot is declared after the guard and so is given back before the guard ends.
  auto writer = [&](const std::string& id, std::shared_future<void> hold) {
    RunningOperation running = start(id);
    auto slot = running.take_turn();
    EXPECT_TRUE(slot.has_value());
    // Having the slot and being queued exclude each other; the flag must be cleared by the time
    // take_turn returns.
    EXPECT_FALSE(running.control().queued.load());
    {
      std::lock_guard lock(order_mutex);
      order.push_back(id);
    }
    hold.wait();
    running.finish_progress();
  };
  std::shared_future<void> hold_first = first_may_finish.get_future().share();
  std::promise<void> none;
  // This future is fulfilled right away, so w2 and w3 finish as soon as they have had their turn.
  // Only w1 is held back by the test.
  std::shared_future<void> go = none.get_future().share();
  none.set_value();

  std::thread first(writer, "w1", hold_first);
  // An entry in the list proves that w1 has the slot. Starting w2 earlier could let it arrive
  // first and upset the expected order.
  EXPECT_TRUE(testing_support::eventually([&] {
    std::lock_guard lock(order_mutex);
    return !order.empty();
  }));
  std::thread second(writer, "w2", go);
  // Each further writer is started only when the one before it is counted as waiting, which fixes
  // the arrival order without relying on sleeps.
  EXPECT_TRUE(testing_support::eventually([&] { return backend->write_slot.waiting() >= 1; }));
  std::thread third(writer, "w3", go);
  EXPECT_TRUE(testing_support::eventually([&] { return backend->write_slot.waiting() >= 2; }));

  // Checked while w1 still holds the slot, since both writers stay queued for as long as that
  // lasts and their tickers have time to report it.
  for (const std::string id : {"w2", "w3"}) {
    EXPECT_TRUE(events.wait_for(id, [](const nlohmann::json& event) { return event["queued"] == true; }))
        << id << " reports that it waits";
  }
  first_may_finish.set_value();
  first.join();
  second.join();
  third.join();
  EXPECT_THAT(order, testing::ElementsAre("w1", "w2", "w3"));
  // The last event must not repeat the old waiting state: w2 had its turn before it finished.
  EXPECT_EQ(events.of("w2").back()["queued"], false);
}

TEST_F(WritingRunTest, AWriterCancelledWhileQueuedLeavesAtOnceWithoutTakingATurn) {
  RunningOperation holder = start("holder");
  // Held by the test for the whole first part, so no other writer can get a turn by ordinary
  // means.
  auto held = holder.take_turn();
  ASSERT_TRUE(held.has_value());

  RunningOperation cancelled = start("cancelled");
  // take_turn blocks, so it runs on another thread while the test keeps the guard and can read its
  // control.
  auto waiting = std::async(std::launch::async, [&] { return cancelled.take_turn().has_value(); });
  EXPECT_TRUE(testing_support::eventually([&] { return backend->write_slot.waiting() >= 1; }));
  std::atomic<bool> third_got_it{false};
  std::thread third([&] {
    RunningOperation running = start("behind");
    third_got_it = running.take_turn().has_value();
  });
  // Two waiters are needed, so that the cancel removes one from the middle of the line, with
  // another behind it.
  EXPECT_TRUE(testing_support::eventually([&] { return backend->write_slot.waiting() >= 2; }));
  EXPECT_TRUE(cancelled.control().queued.load());

  // The slot stays held: only the cancel can end this wait.
  commands::cancel_operation(operations, "cancelled");
  ASSERT_EQ(waiting.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(cancelled.control().queued.load());

  // Only now can the third writer go on. It would stay blocked if the cancelled one still had its
  // place in the line.
  held->unlock();
  third.join();
  EXPECT_TRUE(third_got_it.load()) << "the writer behind the cancelled one gets the slot next";
}

TEST_F(WritingRunTest, ASlotWonByACancelledOperationIsReleasedAtOnce) {
  operations::OperationControl control;
  control.cancel();
  // The slot is free here, so waiting alone would succeed. The earlier cancel has to win: no turn
  // is returned and the queued flag is not left set.
  EXPECT_FALSE(operations::wait_for_turn(control, backend->write_slot).has_value());
  EXPECT_FALSE(control.queued.load());
  // Locking from another thread lets the test fail after the time limit instead of hanging if the
  // slot had been kept.
  auto next = std::async(std::launch::async, [this] { return backend->write_slot.lock(); });
  ASSERT_EQ(next.wait_for(testing_support::kWaitLimit), std::future_status::ready) << "the slot was left free";
}

TEST_F(WritingRunTest, CancellingARegisteredIdStopsTheCopyRunningUnderItsBlock) {
  auto source = std::make_shared<vfs_testing::MemFs>();
  source->put_file("/big.bin", std::string(4 * transfer::kChunkSize, 'x'));
  auto faults = std::make_shared<vfs_testing::FaultFs>(source);
  // The fault makes reads on the source hang, so the copy cannot run to its end by itself,
  // whatever the size of the file.
  faults->add(vfs_testing::Fault{vfs_testing::Fault::Kind::hang, "read", ""});
  auto target = std::make_shared<vfs_testing::MemFs>();
  // Only the id and its control are registered, with no running operation around them: cancelling
  // by id needs nothing more to reach a copy that was given this control.
  auto registration = operations.register_operation("copy-1");
  ASSERT_THAT(registration, testing_support::IsOk());
  runtime::ElasticPool pool;
  bool created = false;
  auto copying = std::async(std::launch::async, [&] {
    return transfer::copy_file(pool, {faults, "mem-a://", "/big.bin"}, {target, "mem-b://", "/out.bin"},
                               *registration->control(), std::nullopt, created);
  });
  // Waits until one read really hangs; a cancel sent earlier might be noticed before the copy had
  // begun to read.
  ASSERT_TRUE(faults->wait_for_hung(1, testing_support::kWaitLimit));
  commands::cancel_operation(operations, "copy-1");
  // The read hangs until released: only the cancel can end the copy.
  ASSERT_EQ(copying.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_THAT(copying.get(), testing_support::FailsWith(base::ErrorKind::cancelled));
  // Released only after the result has been checked, so that the hung read can return before the
  // pool goes out of scope.
  faults->release();
}

TEST_F(WritingRunTest, OutputsNameOnlyWhatLiesDirectlyInTheDestination) {
  memory->put_file("/out/a.zip", "zip");
  memory->put_file("/out/sub/b.zip", "zip");
  OperationOutputs outputs;
  outputs.destination = "local:///out";
  record_output(outputs, backend->router, "local:///out/a.zip", listings);
  record_output(outputs, backend->router, "local:///out/sub/b.zip", listings);
  // names holds only entries directly inside the destination, so sub/b.zip is left out, while
  // outputs, the count and the undo entries cover both files.
  EXPECT_THAT(outputs.names, testing::ElementsAre("a.zip"));
  EXPECT_THAT(outputs.outputs, testing::ElementsAre("local:///out/a.zip", "local:///out/sub/b.zip"));
  EXPECT_EQ(outputs.output_count, 2u);
  ASSERT_EQ(outputs.undo_entries.size(), 2u);
  // Each output has its own undo group, in the order of recording; the group at index 1 belongs to
  // the second file and names it as created.
  EXPECT_EQ(outputs.undo_entries[1].front().get<operations::UndoEntry::Created>()->path, "local:///out/sub/b.zip");
}

TEST_F(WritingRunTest, UndoLabelsNameOneOutputAndCountSeveral) {
  memory->put_file("/out/Photos.zip", "zip");
  OperationOutputs one;
  one.destination = "local:///out";
  record_output(one, backend->router, "local:///out/Photos.zip", listings);
  // A single output is labelled with its own name, Photos.zip, and the noun given here goes
  // unused.
  record_operation_undo(one, *backend->router, push_undo(), "Compress", "folders");

  OperationOutputs three;
  for (const char* name : {"a.zip", "b.zip", "c.zip"}) {
    memory->put_file(std::string("/out/") + name, "zip");
    record_output(three, backend->router, std::string("local:///out/") + name, listings);
  }
  // Three outputs give the count with the noun passed in. The noun is taken as it is, although the
  // outputs are zip files.
  record_operation_undo(three, *backend->router, push_undo(), "Compress", "folders");
  auto records = undo_records();
  // One record for each operation, not for each file: the three outputs share the second record,
  // as three groups.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].label, "Compress \u201CPhotos.zip\u201D");
  EXPECT_EQ(records[1].label, "Compress 3 folders");
  EXPECT_EQ(records[1].entries.size(), 3u);
  EXPECT_TRUE(three.undo_entries.empty()) << "the groups were taken out";
}

TEST_F(WritingRunTest, OutputsWithoutTrashOrWithoutOutputsPushNothing) {
  const std::uint64_t before = revision();
  memory->put_file("/out/a.zip", "zip");
  OperationOutputs untrashable;
  // The in-memory location itself has no trash: what it holds cannot be undone.
  record_output(untrashable, memory, "/out/a.zip", listings);
  // Recording still counts the output. Only the undo part is missing, so the count alone does not
  // tell whether an undo step will follow.
  EXPECT_EQ(untrashable.output_count, 1u);
  EXPECT_TRUE(untrashable.undo_entries.empty());
  record_operation_undo(untrashable, *backend->router, push_undo(), "Compress", "folders");
  OperationOutputs empty;
  record_operation_undo(empty, *backend->router, push_undo(), "Compress", "folders");
  EXPECT_TRUE(undo_records().empty());
  // An empty undo step would have changed the state for nothing; the revision shows that the
  // history was not touched.
  EXPECT_EQ(revision(), before);
}

/// Stands in for a command's answer step: records the end it was given and whether another writer could
/// take the write slot while it ran.
struct RecordedAnswer {
  int calls = 0;
  base::Result<OperationEnd> end = OperationEnd{};
  bool slot_free = false;  ///< another writer could take the write slot while the answer ran
  state::Backend* backend = nullptr;
  // Tries the write slot from another thread while the answer is being made, then keeps the end it
  // was given and answers with either its rejection or a fixed text.
  Outcome<std::string> operator()(base::Result<OperationEnd> given) {
    ++calls;
    // Lets the attempt be called off: after 30 seconds the stop request ends the wait for the
    // slot, the attempt yields no value and slot_free becomes false, where a plain lock would hang
    // the test.
    std::stop_source give_up;
    auto other = std::async(std::launch::async, [this, token = give_up.get_token()] {
      return backend->write_slot.lock(token).has_value();
    });
    if (other.wait_for(std::chrono::seconds(30)) != std::future_status::ready) give_up.request_stop();
    slot_free = other.get();
    end = std::move(given);
    // Looks at the stored end, because the argument has been moved from by now.
    if (auto refused = rejection_of(end)) return tl::unexpected(std::move(*refused));
    return std::string("outcome");
  }
};

// A run whose every item failed answers the joined errors under the kind of its first failure that had one,
// the kind its history record keeps; a run of errors without kinds answers `other`.
TEST_F(WritingRunTest, EveryItemFailedGivesOneFailureOfTheFirstKindAndNoRefresh) {
  struct Case {
    // Shown by SCOPED_TRACE, so a failing check names its case.
    const char* name;
    std::function<void(OperationOutputs&)> fail;
    base::ErrorKind kind;
    failure::FailureKind answered;
  };
  const Case cases[] = {
      {"messages alone",
       [](OperationOutputs& outputs) {
         push_operation_error(outputs, "a.jpg", "cannot read a.jpg");
         push_operation_error(outputs, "b.jpg", "unsupported image");
       },
       base::ErrorKind::other, failure::FailureKind::other},
      {"a full disk first",
       [](OperationOutputs& outputs) {
         push_operation_error(outputs, "a.jpg", "cannot read a.jpg");
         // The first error came as a bare message without a kind, so this second one decides:
         // limit, and not the permission error after it.
         push_item_error(outputs, "b.jpg", {base::ErrorKind::limit, "No space left on device"}, "/src/b.jpg");
         push_item_error(outputs, "c.jpg", {base::ErrorKind::permission, "Permission denied"}, "/src/c.jpg");
       },
       base::ErrorKind::limit, failure::FailureKind::limit},
      {"a missing source first",
       [](OperationOutputs& outputs) {
         // The kind changes its name on the way out: not_found in the operation's end is answered
         // as missing_folder.
         push_item_error(outputs, "a.jpg", {base::ErrorKind::not_found, "a.jpg is gone"}, "/src/a.jpg");
         push_item_error(outputs, "b.jpg", {base::ErrorKind::limit, "No space left on device"}, "/src/b.jpg");
       },
       base::ErrorKind::not_found, failure::FailureKind::missing_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationOutputs outputs;
    outputs.refresh_paths = {"local:///src"};
    c.fail(outputs);
    // The expected text is built before the outputs are handed to finish_operation, so it does not
    // depend on what that call leaves in them.
    const std::string joined = operations::joined_errors(outputs.errors);
    OperationEnd end = finish_operation(outputs);
    ASSERT_TRUE(end.failure.has_value());
    EXPECT_EQ(*end.failure, (base::Error{c.kind, joined}));
    EXPECT_TRUE(end.refresh.refresh_paths.empty()) << "nothing is refreshed";
    const std::uint64_t before = revision();
    auto answer = answer_operation(std::move(end), *backend, listings);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), (failure::Failure{c.answered, std::nullopt, joined}));
    // A failed run must not count as a change of state: the revision is the same before and after
    // the answer.
    EXPECT_EQ(revision(), before);
  }
}

TEST_F(WritingRunTest, PartialSuccessAndEmptyOperationsRefreshWithTheirNamesAndErrors) {
  memory->put_file("/out/a.zip", "zip");
  OperationOutputs outputs;
  outputs.destination = "local:///out";
  outputs.refresh_paths = {"local:///src/a"};
  outputs.refresh_local = true;
  record_output(outputs, backend->router, "local:///out/a.zip", listings);
  push_operation_error(outputs, "b", "cannot read b");
  OperationEnd end = finish_operation(outputs);
  // One output is enough for the run to count as a success. The error for b is then passed on with
  // the refresh, put behind the item's label as "b: cannot read b".
  EXPECT_FALSE(end.failure.has_value());
  EXPECT_THAT(end.refresh.refresh_paths, testing::ElementsAre("local:///src/a"));
  EXPECT_TRUE(end.refresh.refresh_local);
  EXPECT_FALSE(end.refresh.trash_changed);
  EXPECT_THAT(end.refresh.names, testing::ElementsAre("a.zip"));
  EXPECT_THAT(end.refresh.errors, testing::ElementsAre("b: cannot read b"));

  OperationOutputs nothing;
  // Nothing done and nothing failed is a success as well; only errors without any output make a
  // failure.
  EXPECT_FALSE(finish_operation(nothing).failure.has_value());
}

TEST_F(WritingRunTest, TheFinishingRefreshAnswersTheOutcomeOfTheTouchedTabs) {
  memory->put_folder("/out");
  for (const char* name : {"/out/1", "/out/2", "/out/3", "/out/4"}) memory->put_file(name, "1");
  {
    std::lock_guard lock(backend->navigation_mutex);
    // A known starting revision makes the next one predictable: the refresh has to answer 3.
    backend->ui->revision = 2;
    // The tab is filled from a listing taken before a.zip exists. The file written afterwards is
    // therefore the difference that the refresh has to find.
    backend->ui->left_pane.insert_tab(0, session::new_tab_state(*backend, "local:///out", *backend->router->list_dir("local:///out")), 2);
    backend->ui->undo_label = "Compress “a”";
  }
  memory->put_file("/out/a.zip", "zip");
  OperationOutputs outputs;
  outputs.destination = "local:///out";
  outputs.refresh_paths = {"local:///out/a.zip"};
  record_output(outputs, backend->router, "local:///out/a.zip", listings);
  push_item_error(outputs, "b", {base::ErrorKind::permission, "cannot read b"}, "local:///src/b");
  auto outcome = answer_operation(finish_operation(outputs), *backend, listings);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->state.revision, 3u);
  // Only one tab is open, so there is one delta, and it brings the new file without the four that
  // were already listed.
  ASSERT_EQ(outcome->state.deltas.size(), 1u);
  EXPECT_EQ(outcome->state.deltas[0].upserted.at(0).name, "a.zip");
  const std::string text = operation_outcome_reply(*outcome);
  // The reply is compared as text from both ends, so the order of the keys is checked too.
  // error_kinds runs parallel to errors, with permission belonging to the entry for b.
  EXPECT_TRUE(text.starts_with(R"({"state":{"revision":3,)")) << text;
  EXPECT_TRUE(text.ends_with(
      R"("undo_label":"Compress “a”"},"names":["a.zip"],"errors":["b: cannot read b"],"error_kinds":["permission"]})"))
      << text;

  {
    std::lock_guard lock(backend->navigation_mutex);
    // With the UI state gone there are no tabs to refresh, so even an operation that ended well is
    // answered with an error.
    backend->ui.reset();
  }
  OperationOutputs later;
  later.output_count = 1;
  EXPECT_EQ(answer_operation(finish_operation(later), *backend, listings).error().message, "state not initialized");
  // The failure goes first: the UI state is still missing here, but the answer carries the kind of
  // the refused start.
  EXPECT_EQ(answer_operation(base::fail(base::ErrorKind::not_found, "gone"), *backend, listings).error().kind,
            failure::FailureKind::missing_folder)
      << "a refused start keeps its kind";
}

/// A step that answers each item by `answer`.
class ItemStep : public ::operations::Step {
 public:
  using Answer = std::function<::operations::ItemOutcome(RunningOperation&, const vfs::FileMeta&)>;
  // Takes the behaviour as a function, so each test can put its checks inside the step and have
  // them run at the moment an item is worked on.
  explicit ItemStep(Answer answer) : answer_(std::move(answer)) {}
  ::operations::ItemOutcome run_item(RunningOperation& running, std::size_t, const vfs::FileMeta& item) override {
    return answer_(running, item);
  }

 private:
  Answer answer_;
};

TEST_F(WritingRunTest, AWritingOperationRunsInTheCallingOrder) {
  memory->put_folder("/out");
  ::operations::OperationHistory history;
  RunSpec operation;
  // Ties together what the run needs: backend, registry, history, event sink and pool. The
  // registry and history are passed as pointers and have to outlive the run.
  operation.services = transfers::transfer_services(backend, &operations, &history, events.emit(), listings);
  operation.op_id = "compress-1";
  operation.label = "Compressing \u201CPhotos\u201D";
  operation.undo = CountedUndo{"Compress", "folders"};
  operation.outputs.destination = "local:///out";
  // The lookup has two layers, a result around an optional record. A failed lookup and a missing
  // record both give nullopt here.
  auto status_of = [&history](const std::string& id) {
    auto found = history.find(id);
    return found && *found ? std::optional((*found)->status) : std::nullopt;
  };
  RecordedAnswer answer;
  answer.backend = backend.get();
  vfs::FileMeta photos;
  photos.name = "Photos";
  photos.path = "local:///in/Photos";
  // A single source means that the step is called once, which explains the processed count of 1
  // further down.
  operation.sources = {photos};
  ItemStep step([&](RunningOperation&, const vfs::FileMeta&) -> ::operations::ItemOutcome {
    // These checks run in the middle of the work: by the time an item is reached, the id is
    // registered, the history says running and nobody waits for the slot.
    EXPECT_NE(operations.find("compress-1"), nullptr);
    EXPECT_EQ(status_of("compress-1"), ::operations::OperationStatus::running);
    EXPECT_EQ(backend->write_slot.waiting(), 0u);
    memory->put_file("/out/Photos.zip", "zip");
    return ::operations::ItemDone{{"local:///out/Photos.zip"}, {}, std::nullopt};
  });
  // The run returns its end before the answer starts, so the slot must be free by then;
  // RecordedAnswer tests just that from another thread.
  auto outcome = answer(::operations::run(operation, step));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_TRUE(answer.end.has_value());
  EXPECT_TRUE(answer.end->worked);
  EXPECT_THAT(answer.end->refresh.names, testing::ElementsAre("Photos.zip"));
  EXPECT_TRUE(answer.slot_free) << "the write slot was held through the answer";
  auto sent = events.of("compress-1");
  // A lower bound only: further events may come between the first and the last, depending on
  // timing.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back()["finished"], true);
  EXPECT_EQ(sent.back()["processed"], 1);
  EXPECT_EQ(sent.back()["current"], "Photos");
  ASSERT_EQ(undo_records().size(), 1u);
  EXPECT_EQ(undo_records()[0].label, "Compress \u201CPhotos.zip\u201D");
  // The registration is temporary but the history record stays: the id can be found in the history
  // after it has left the registry.
  EXPECT_EQ(operations.find("compress-1"), nullptr);
  auto record = history.find("compress-1");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->status, ::operations::OperationStatus::complete);
  EXPECT_EQ((*record)->label, "Compressing \u201CPhotos\u201D");
  EXPECT_EQ((*record)->processed, 1u);
  EXPECT_TRUE((*record)->finished.has_value());
  // The lock is never taken out of the future, so it stays held until the end of the test. The
  // refused run below depends on that.
  auto slot = std::async(std::launch::async, [this] { return backend->write_slot.lock(); });
  EXPECT_EQ(slot.wait_for(testing_support::kWaitLimit), std::future_status::ready) << "the slot was released";

  // Kept in a variable so that the id busy stays registered while the second run asks for the same
  // one.
  auto refused = operations.register_operation("busy");
  operation.op_id = "busy";
  // The test holds the write slot meanwhile: a refused registration is answered without waiting for it.
  ItemStep never([](RunningOperation&, const vfs::FileMeta&) -> ::operations::ItemOutcome {
    ADD_FAILURE() << "a refused run worked";
    return ::operations::ItemSkipped{};
  });
  // A plain answer step is used because RecordedAnswer would try for the slot that the test itself
  // holds and wait out its 30 seconds.
  auto again = [](base::Result<OperationEnd> given) -> Outcome<std::string> {
    if (auto rejected = rejection_of(given)) return tl::unexpected(std::move(*rejected));
    return std::string("outcome");
  }(::operations::run(operation, never));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "operation busy is already running");
  // The refusal comes before any history is written, so an operation already running under this id
  // does not have its record replaced by a refused one.
  EXPECT_EQ(status_of("busy"), std::nullopt) << "a refused registration left a record";
}

}  // namespace
}  // namespace commands
