// The changes a step makes without a following window (permissions, the originals of a drag out, the shell's
// changing actions, undo): each refusal comes from inside the run, so the one error is what the run answers
// and what its record keeps, with its kind, and a refused change leaves its items as they were.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations/change_step.h"
#include "operations/drag_out_step.h"
#include "operations/permissions_step.h"
#include "operations/registry.h"
#include "operations/shell_step.h"
#include "operations/undo_step.h"
#include "operations_support/snapshot.h"
#include "runtime/fifo_lock.h"
#include "runtime/pool.h"
#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

/// An in-memory location that can neither be written nor have its permissions edited.
class ReadOnlyFs final : public vfs_testing::MemoryBackedFs {
 public:
  vfs::Capabilities capabilities(const std::string&) const override { return {}; }
};

/// An in-memory folder "/f" holding "a.txt" and "b.txt" and an empty "/dst", the history a change records
/// in, the write slot and an undo history.
class ChangeRefusalsTest : public ::testing::Test {
 public:
  ChangeRefusalsTest() {
    memory->put_file("/f/a.txt", "alpha");
    memory->put_file("/f/b.txt", "beta");
    memory->put_folder("/dst");
    read_only->memory->put_file("/f/a.txt", "alpha");
  }

  ChangeServices services(std::shared_ptr<vfs::Vfs> locations) {
    ChangeServices made;
    made.locations = std::move(locations);
    made.pool = &pool;
    made.push_undo = [this](std::string label, std::vector<UndoGroup>) { pushed.push_back(std::move(label)); };
    made.drop_undo = [](const std::function<bool(const UndoEntry&)>&) {};
    made.history = &history;
    made.write_slot = &write_slot;
    return made;
  }
  vfs::FileMeta listed(vfs::Vfs& locations, const std::string& path) { return locations.stat(path).value(); }
  SelectedEntries selected(vfs::Vfs& locations, const std::string& path) {
    return SelectedEntries{"/f", {listed(locations, path)}};
  }
  std::vector<DraggedOriginal> originals(const std::vector<std::string>& paths) {
    std::vector<DraggedOriginal> taken;
    for (const std::string& path : paths) taken.push_back({path, operations_support::capture_entry(memory, path, pool).value()});
    return taken;
  }
  /// A shell change of the listed "/f/a.txt" and "/f/b.txt".
  std::unique_ptr<ChangeStep> shell_change(ShellChangeKind kind, std::optional<std::string> destination,
                                           PickFolder pick = {}) {
    std::vector<vfs::FileMeta> entries{listed(*memory, "/f/a.txt"), listed(*memory, "/f/b.txt")};
    return std::make_unique<ShellChangeStep>(services(memory), std::move(entries), kind,
                                             std::vector<std::string>{"/f/a.txt", "/f/b.txt"},
                                             std::move(destination), PinItems{}, std::move(pick));
  }

  runtime::ElasticPool pool;
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<ReadOnlyFs> read_only = std::make_shared<ReadOnlyFs>();
  OperationHistory history;
  runtime::FifoLock write_slot;
  UndoHistory undo;
  std::vector<std::string> pushed;
};

TEST_F(ChangeRefusalsTest, EachRefusalIsTheAnswerAndTheRecordWithItsKind) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ChangeStep>(ChangeRefusalsTest&)> step;
    std::function<void(ChangeRefusalsTest&)> meanwhile;  ///< what changes after the step was built
    base::ErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases{
      {"permissions where the location edits none",
       [](ChangeRefusalsTest& t) {
         return std::make_unique<PermissionsStep>(t.services(t.read_only), t.selected(*t.read_only, "/f/a.txt"),
                                                  0100600, "Changing permissions");
       },
       {}, base::ErrorKind::unsupported, "permission editing is not supported here"},
      {"permissions of a selection that did not resolve",
       [](ChangeRefusalsTest& t) {
         return std::make_unique<PermissionsStep>(
             t.services(t.memory), base::fail(base::ErrorKind::not_found, "gone is not in /f"), 0100600,
             "Changing permissions");
       },
       {}, base::ErrorKind::not_found, "gone is not in /f"},
      {"the originals of a drag out where no trash gives them back",
       [](ChangeRefusalsTest& t) {
         return std::make_unique<TrashOriginalsStep>(t.services(t.memory), t.originals({"/f/a.txt"}));
       },
       {}, base::ErrorKind::unsupported,
       "Files were copied, but an original could not be removed: this location has no trash that could give it "
       "back"},
      {"an undo with nothing to undo",
       [](ChangeRefusalsTest& t) {
         return std::make_unique<UndoStep>(t.services(t.memory), t.undo, ApplyRenamePlan{},
                                           [](std::optional<std::string>) {});
       },
       {}, base::ErrorKind::not_found, "nothing to undo"},
      {"a shell copy onto a taken name",
       [](ChangeRefusalsTest& t) { return t.shell_change(ShellChangeKind::copy, "/dst"); },
       [](ChangeRefusalsTest& t) { t.memory->put_file("/dst/b.txt", "taken"); }, base::ErrorKind::already_exists,
       "The operation did not complete: /dst/b.txt already exists"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ChangeStep> step = row.step(*this);
    if (row.meanwhile) row.meanwhile(*this);
    const std::size_t before = history.newest_first().value().size();
    auto errors = item_errors_of(run_change(services(memory), row.name, *step));
    ASSERT_FALSE(errors.has_value());
    EXPECT_EQ(errors.error().kind, row.kind);
    EXPECT_EQ(errors.error().message, row.message);
    ASSERT_EQ(history.newest_first().value().size(), before + 1);
    const OperationRecord record = history.newest_first().value().front();
    EXPECT_EQ(record.status, OperationStatus::failed);
    EXPECT_EQ(record.error_kind, row.kind);
    EXPECT_EQ(record.errors, std::vector<std::string>{row.message});
    EXPECT_EQ(record.processed, 0u);
  }
  EXPECT_EQ(memory->content("/f/a.txt"), "alpha");
  EXPECT_EQ(memory->content("/f/b.txt"), "beta");
  EXPECT_FALSE(memory->content("/dst/a.txt").has_value()) << "a taken name stops the copy before its first item";
  EXPECT_TRUE(pushed.empty());
}

// An entry changed since the tab listed it stops the action before anything: the check runs under the write
// slot, after the step was handed the listing.
TEST_F(ChangeRefusalsTest, AShellChangeOfAnEntryChangedSinceItWasListedChangesNothing) {
  for (const ShellChangeKind kind : {ShellChangeKind::copy, ShellChangeKind::move, ShellChangeKind::remove}) {
    std::unique_ptr<ChangeStep> step = shell_change(kind, "/dst");
    memory->append("/f/b.txt", " edited");
    auto errors = item_errors_of(run_change(services(memory), "Changing", *step));
    ASSERT_FALSE(errors.has_value());
    EXPECT_EQ(history.newest_first().value().front().error_kind, errors.error().kind);
    EXPECT_EQ(history.newest_first().value().front().errors, std::vector<std::string>({errors.error().message}));
    EXPECT_EQ(memory->content("/f/a.txt"), "alpha");
    EXPECT_FALSE(memory->content("/dst/a.txt").has_value());
    memory->put_file("/f/b.txt", "beta");
  }
}

// A copy without a destination asks for one under the slot; a closed picker does nothing and counts nothing.
TEST_F(ChangeRefusalsTest, AClosedPickerEndsAShellCopyWithNothingCounted) {
  std::optional<std::string> answer;
  int asked = 0;
  PickFolder pick = [&]() -> base::Result<std::optional<std::string>> {
    ++asked;
    return answer;
  };
  std::unique_ptr<ChangeStep> closed = shell_change(ShellChangeKind::copy, std::nullopt, pick);
  ASSERT_TRUE(item_errors_of(run_change(services(memory), "Copying", *closed, ItemCounting::step)).has_value());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(history.newest_first().value().front().status, OperationStatus::complete);
  EXPECT_EQ(history.newest_first().value().front().processed, 0u);
  EXPECT_FALSE(memory->content("/dst/a.txt").has_value());

  answer = "/dst";
  std::unique_ptr<ChangeStep> picked = shell_change(ShellChangeKind::copy, std::nullopt, pick);
  ASSERT_TRUE(item_errors_of(run_change(services(memory), "Copying", *picked, ItemCounting::step)).has_value());
  EXPECT_EQ(history.newest_first().value().front().processed, 2u);
  EXPECT_EQ(memory->content("/dst/a.txt"), "alpha");
  EXPECT_EQ(memory->content("/dst/b.txt"), "beta");
}

}  // namespace
}  // namespace operations
