/*
 * Drives the cancel, pause, history and stop-search commands by name and checks both the JSON
 * answer and what the command did to shared state. The fixture keeps the state objects by shared
 * pointer and hands the same ones to the harness, so a test prepares them directly, invokes a
 * command, then reads the effect from the object. An id that matches nothing is answered just like
 * one that does, so a null answer proves little until a flag is read as well.
 */
#include "commands/control.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/arguments.h"
#include "commands/table.h"
#include "harness.h"

namespace commands {
namespace {

using commands_testing::Harness;
using commands_testing::json_string;

const Answer kNull{AnswerKind::json, "null"};

class ControlCommandsTest : public ::testing::Test {
 protected:
  // The harness setup below reads these pointers while the fixture is built, so they have to be
  // declared ahead of it.
  std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  std::shared_ptr<search::Searches> searches = std::make_shared<search::Searches>();
  // The command table takes the pool at construction; declared before the harness, it also
  // outlives it.
  runtime::ElasticPool listings;
  // The runner calls its work on the spot, so these tests need no waiting.
  Harness harness{command_table([](std::function<void()> work) { work(); }, listings), [this](StateRegistry& states) {
                    states.manage(operations);
                    states.manage(history);
                    states.manage(searches);
                  }};
};

TEST_F(ControlCommandsTest, CancelSetsTheFlagOfARegisteredOperationAndIgnoresUnknownIds) {
  auto registration = operations->register_operation("op-1");
  ASSERT_TRUE(registration.has_value());
  const auto& control = registration->control();

  auto outcome = harness.invoke("cancel_operation", R"({"opId":"op-2"})");
  EXPECT_EQ(outcome.answer, kNull);
  EXPECT_EQ(harness.tasks().started(), 0);
  EXPECT_FALSE(control->is_cancelled());

  // Ids are matched by exact case: OP-1 leaves op-1 running.
  EXPECT_EQ(harness.invoke("cancel_operation", R"({"opId":"OP-1"})").answer, kNull);
  EXPECT_FALSE(control->is_cancelled());
  EXPECT_EQ(harness.invoke("cancel_operation", R"({"opId":"op-1"})").answer, kNull);
  EXPECT_TRUE(control->is_cancelled());
}

TEST_F(ControlCommandsTest, PauseSetsAndClearsThePausedFlag) {
  auto registration = operations->register_operation("copy");
  ASSERT_TRUE(registration.has_value());
  const auto& control = registration->control();

  EXPECT_EQ(harness.invoke("pause_operation", R"({"opId":"copy","paused":false})").answer, kNull);
  EXPECT_FALSE(control->is_paused());
  EXPECT_EQ(harness.invoke("pause_operation", R"({"opId":"copy","paused":true})").answer, kNull);
  EXPECT_TRUE(control->is_paused());
  // A missing flag is rejected rather than read as false, so the pause set just before still
  // holds.
  EXPECT_EQ(harness.invoke("pause_operation", R"({"opId":"copy"})").answer,
            (Answer{AnswerKind::rejection,
                    json_string(invalid_args_message("pause_operation", "paused", kMissingReason))}));
  EXPECT_TRUE(control->is_paused());
  EXPECT_EQ(harness.invoke("pause_operation", R"({"opId":"copy","paused":false})").answer, kNull);
  EXPECT_FALSE(control->is_paused());
  EXPECT_FALSE(control->is_cancelled());
}

TEST_F(ControlCommandsTest, AnEndedOperationIsNoLongerFound) {
  // Kept outside the block, so the control can still be read after its registration has ended.
  std::shared_ptr<operations::OperationControl> control;
  {
    auto registration = operations->register_operation("gone");
    ASSERT_TRUE(registration.has_value());
    control = registration->control();
  }
  // Ending the registration sets the cancelled flag by itself, with no command sent.
  EXPECT_TRUE(control->is_cancelled());
  EXPECT_EQ(harness.invoke("pause_operation", R"({"opId":"gone","paused":true})").answer, kNull);
  EXPECT_FALSE(control->is_paused());
}

TEST_F(ControlCommandsTest, HistoryListsTheNewestFirstWithNullWhileRunning) {
  EXPECT_EQ(harness.invoke("operation_history").answer, (Answer{AnswerKind::json, "[]"}));
  const operations::TransferPolicy policy{operations::ConflictChoice::error};
  using operations::OperationStatus;
  // The values are positional and follow the keys of the expected JSON: for t1, 2 processed, 0
  // skipped, no failures or errors, started 100, finished 200. The policy does not appear in the
  // answer.
  ASSERT_TRUE(history->append(
      {"t1", "Copying 2 items", OperationStatus::complete, "/dst", {"/a", "/b"}, 2, 0, {}, {}, 100, 200, {}, policy}));
  ASSERT_TRUE(history->append({"t2", "Moving \u201cx\u201d", OperationStatus::failed, "/dst", {"/x"}, 0, 1, {"/x"},
                               {"disk full"}, 300, 400, {}, policy}));
  ASSERT_TRUE(history->append({"t3", "Copying 9 items", OperationStatus::running, "ssh://h/d", {}, 4, 0, {}, {}, 500,
                               std::nullopt, {}, policy}));
  auto outcome = harness.invoke("operation_history", R"({"ignored":true})");
  EXPECT_EQ(outcome.answer.kind, AnswerKind::json);
  // The whole text is compared, so key order and spacing count too. Appended as t1, t2, t3, the
  // entries come back as t3, t2, t1, and the curly quotes stay plain UTF-8 instead of turning into
  // escapes.
  EXPECT_EQ(outcome.answer.body,
            R"([{"id":"t3","label":"Copying 9 items","status":"running","destination":"ssh://h/d",)"
            R"("source_locations":[],"processed":4,"skipped":0,"failed":[],"errors":[],"started":500,"finished":null,)"
            R"("error_kinds":[]},)"
            R"({"id":"t2","label":"Moving “x”","status":"failed","destination":"/dst","source_locations":["/x"],)"
            R"("processed":0,"skipped":1,"failed":["/x"],"errors":["disk full"],"started":300,"finished":400,)"
            R"("error_kinds":[]},)"
            R"({"id":"t1","label":"Copying 2 items","status":"complete","destination":"/dst","source_locations":["/a","/b"],)"
            R"("processed":2,"skipped":0,"failed":[],"errors":[],"started":100,"finished":200,)"
            R"("error_kinds":[]}])");
}

TEST_F(ControlCommandsTest, StopSearchStopsOnlyOnce) {
  const search::RunKey key = search::run_key("/root", search::Query{});
  bool created = false;
  auto run = searches->runs.obtain("tab-1", key, /*fresh=*/false, [&] {
    return std::make_shared<search::SearchRun>(key, search::kNeverExpires, /*from_index=*/true, searches->clock);
  }, created);
  ASSERT_TRUE(created);
  searches->results->register_tab("tab-1", "op");
  // Recorded before the stop, to show later that stopping a search keeps the hits already found.
  searches->results->record_hit("tab-1", "op", "@search/op/0", vfs::FileMeta{});
  EXPECT_EQ(harness.invoke("stop_search", R"({"tabId":"tab-2"})").answer, kNull);
  EXPECT_FALSE(run->is_stale());
  EXPECT_EQ(harness.invoke("stop_search", R"({"tabId":"tab-1"})").answer, kNull);
  EXPECT_TRUE(run->is_stale());
  // A stopped run is no longer offered for reuse, even under the key it was made with.
  EXPECT_EQ(searches->runs.find_reusable("tab-1", key), nullptr);
  EXPECT_TRUE(searches->results->find("tab-1", "@search/op/0").has_value());
  EXPECT_EQ(harness.invoke("stop_search", R"({"tabId":"tab-1"})").answer, kNull);
  EXPECT_EQ(harness.invoke("stop_search", "{}").answer,
            (Answer{AnswerKind::rejection, json_string(invalid_args_message("stop_search", "tabId", kMissingReason))}));
}

}  // namespace
}  // namespace commands
