// The change steps over an in-memory location, handed only services and the values their command read: a
// refusal, whether it came with what the command read or from the step's own check, is recorded with its kind
// and ends the run with the same error; a trash that no trash takes records nothing when it asks the person.
#include "operations/change_step.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "operations/creation_steps.h"
#include "operations/removal_steps.h"
#include "runtime/fifo_lock.h"
#include "runtime/pool.h"
#include "support/matchers.h"
#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

// Fixture shared by the tests below: it wires one ChangeServices to an in-memory location holding
// the folder /w and the file /w/a.txt. The services keep plain pointers to the pool, the history
// and the write slot, so those members are declared before the services and outlive them.
class ChangeStepsTest : public ::testing::Test {
 protected:
  ChangeStepsTest() {
    memory->put_folder("/w");
    memory->put_file("/w/a.txt", "a");
    services.locations = memory;
    services.pool = &pool;
    // Keeps only the label of an undo entry and drops its groups; that is enough for a test to see
    // whether a run offered anything to undo.
    services.push_undo = [this](std::string label, std::vector<UndoGroup>) { pushed.push_back(std::move(label)); };
    services.history = &history;
    services.write_slot = &write_slot;
  }

  // Reads the metadata a command would have read before building its step. A failed stat marks the
  // test as failed and gives an empty FileMeta, so the missing value is not dereferenced.
  vfs::FileMeta entry(const std::string& path) {
    auto found = memory->stat(path);
    EXPECT_THAT(found, testing_support::IsOk());
    return found ? *found : vfs::FileMeta{};
  }

  // Ownership is shared with the services, so a test can look at the same location after a run to
  // see what changed.
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  runtime::ElasticPool pool;
  OperationHistory history;
  runtime::FifoLock write_slot;
  ChangeServices services;
  std::vector<std::string> pushed;
};

TEST_F(ChangeStepsTest, ARefusalIsRecordedWithItsKindAndEndsTheRunWithTheSameError) {
  // Needed by the case of a typed path that exists whole; the path through a file uses a.txt from
  // the fixture.
  memory->put_folder("/w/deep");
  // The step is built by a function, so each one is made in its own turn of the loop and the table
  // can hold steps of different classes.
  struct Case {
    std::string name;
    std::function<std::unique_ptr<ChangeStep>()> step;
    base::Error refusal;
  };
  const std::vector<Case> cases{
      {"a selection the command could not read",
       [&] {
         // The failed read is passed where the selected entries would be, so the step itself has
         // to carry the error into the run and its record.
         return std::make_unique<DeleteStep>(services, base::fail(base::ErrorKind::not_found, "gone.txt is not in /w"),
                                             "Deleting “gone.txt”");
       },
       {base::ErrorKind::not_found, "gone.txt is not in /w"}},
      {"a template the command did not find",
       [&] {
         return std::make_unique<NewItemStep>(
             services, NewItem{std::string("/w"), "b.txt", NewItem::Kind::file,
                               base::Result<std::string>(base::fail(base::ErrorKind::not_found, "/t is not a template")),
                               "Creating “b.txt”", "Create “b.txt”"});
       },
       {base::ErrorKind::not_found, "/t is not a template"}},
      {"a typed path without names",
       [&] { return std::make_unique<FolderPathStep>(services, std::string("/w"), "New folder", " / ", "Creating “ / ”"); },
       {base::ErrorKind::invalid_input, std::string(kEnterFolderName)}},
      {"a typed path through a file",
       [&] { return std::make_unique<FolderPathStep>(services, std::string("/w"), "New folder", "a.txt/b", "Creating “a.txt/b”"); },
       {base::ErrorKind::already_exists, "“a.txt” exists and is not a folder"}},
      {"a typed path that exists whole",
       [&] { return std::make_unique<FolderPathStep>(services, std::string("/w"), "New folder", "deep", "Creating “deep”"); },
       {base::ErrorKind::already_exists, "“deep” already exists"}},
      {"a relative local path", [&] { return std::make_unique<TrashStep>(services, std::vector<std::string>{"local://a.txt"}); },
       {base::ErrorKind::invalid_input, "\"a.txt\" is not an absolute path on this computer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The history is shared by the cases and grows by one record in each: the first case goes from
    // 0 to 1, the sixth from 5 to 6.
    const std::size_t before = history.newest_first().value().size();
    std::unique_ptr<ChangeStep> step = c.step();
    auto errors = item_errors_of(run_change(services, "Changing", *step));
    // Stops here if the run gave a value, since there would be no error to read below.
    ASSERT_FALSE(errors.has_value());
    EXPECT_EQ(errors.error().kind, c.refusal.kind);
    EXPECT_EQ(errors.error().message, c.refusal.message);
    const std::vector<OperationRecord> records = history.newest_first().value();
    ASSERT_EQ(records.size(), before + 1);
    // The newest record comes first, so front is the one this run added.
    EXPECT_EQ(records.front().status, OperationStatus::failed);
    EXPECT_EQ(records.front().error_kind, c.refusal.kind);
    EXPECT_THAT(records.front().errors, ::testing::ElementsAre(c.refusal.message));
    EXPECT_EQ(records.front().processed, 0u);
  }
  // Checked once after all the cases: a.txt survived the refused trash, the refused template left
  // no b.txt, and no run offered an undo.
  EXPECT_TRUE(memory->exists("/w/a.txt"));
  EXPECT_FALSE(memory->exists("/w/b.txt"));
  EXPECT_TRUE(pushed.empty());
}

// The location has no trash: a trash that asks whether to delete for good withdraws its record and keeps the
// question's errors; one that does not ask records its failure. Nothing moves either way.
TEST_F(ChangeStepsTest, ATrashThatAsksRecordsNothingWhereOneThatDoesNotAskFails) {
  for (const TrashStep::WithoutTrash without : {TrashStep::WithoutTrash::asks, TrashStep::WithoutTrash::fails}) {
    const bool asks = without == TrashStep::WithoutTrash::asks;
    SCOPED_TRACE(asks ? "asks" : "fails");
    const std::size_t before = history.newest_first().value().size();
    TrashStep step(services, std::vector<vfs::FileMeta>{entry("/w/a.txt")}, without);
    // The run answers without an error in both modes, so the difference has to be read from the
    // history and from the step's question.
    auto end = run_change(services, "Trashing “a.txt”", step, ItemCounting::step);
    ASSERT_THAT(end, testing_support::IsOk());
    const std::vector<OperationRecord> records = history.newest_first().value();
    if (asks) {
      // The count is back at its earlier value, so no record of the asking run is left behind.
      EXPECT_EQ(records.size(), before);
      ASSERT_TRUE(step.question().has_value());
      EXPECT_THAT(step.question()->messages, ::testing::ElementsAre(std::string(kNoTrash)));
      EXPECT_THAT(step.question()->kinds, ::testing::ElementsAre(base::ErrorKind::unsupported));
    } else {
      ASSERT_EQ(records.size(), before + 1);
      EXPECT_EQ(records.front().status, OperationStatus::failed);
      EXPECT_EQ(records.front().error_kind, base::ErrorKind::unsupported);
      EXPECT_FALSE(step.question().has_value());
    }
    // The trashed file is still in place, which also lets the second turn stat it again through
    // entry.
    EXPECT_TRUE(memory->exists("/w/a.txt"));
  }
}

}  // namespace
}  // namespace operations
