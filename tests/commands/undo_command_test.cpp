/*
 * Runs the undo command over real files in a temporary directory and checks the disk, the trash,
 * the undo records, the shown label and the operation history afterwards. A step reaches the undo
 * history in one of two ways: through a real transfer command, or pushed by the test with entries
 * it has shaped itself. Tests then change the disk behind the program's back, call undo, and look
 * at what went back and what stayed in the record. The order matters throughout: a snapshot is
 * what undo compares the disk with, so a change made after it counts as the user's. The last test
 * needs no disk and checks the order in which a record's paths are listed.
 */
#include "commands/undo_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/outcome.h"
#include "commands/transfers.h"
#include "harness.h"
#include "history_checks.h"
#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "router/router.h"
#include "state/undo_history.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using commands_testing::Harness;
using operations::UndoEntry;
using operations::UndoGroup;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::read_file;

// Replaces the content of an existing file, which is how tests edit a copy. The stream is a
// temporary, so it is closed at the end of its statement and the bytes are in the file before the
// next step looks at it.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// Renames each pair in order, as a plan would without its temporary names; a failed rename leaves its
/// entry where it was, a pair already in place stays. Counts its calls.
struct PlainRenamePlan {
  // Shared rather than plain, because the function made by plan() holds its own copies of both
  // pointers: a test still sees the count, and can set the hook after the command table has been
  // built.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  /// Runs at the start of each call, as the plan's own file work begins.
  std::shared_ptr<std::function<void()>> during = std::make_shared<std::function<void()>>();

  operations::ApplyRenamePlan plan() const {
    return [calls = calls, during = during](vfs::Vfs& location, const std::vector<operations::RenameUndoEntry>& steps) {
      // Counted before any rename, so a call whose renames all fail still counts, and a count of 0
      // means the plan was never reached.
      ++*calls;
      if (*during) (*during)();
      operations::RenamePlanOutcome outcome;
      // Gives one location per step in step order, so locations[i] says where step i's item is
      // now. Errors are added for failed steps alone, so their positions do not match the steps.
      for (const operations::RenameUndoEntry& step : steps) {
        const std::string& from = step.current;
        const std::string& to = step.original;
        // Happens on a retry after a partial failure: a step that went from a2.txt to a.txt the
        // first time now has a.txt as both names and must count as in place.
        if (from == to) {
          outcome.locations.push_back(to);
        } else if (auto renamed = location.rename(from, to); !renamed) {
          outcome.errors.push_back(renamed.error());
          // The item did not move, so its old name is reported and a later undo can start from
          // there.
          outcome.locations.push_back(from);
        } else {
          outcome.locations.push_back(to);
        }
      }
      return outcome;
    };
  }
};

/// Local folders "src" (shown in the left tab) and "dst", a private trash, the transfer commands and undo.
class UndoCommandTest : public ::testing::Test {
 protected:
  UndoCommandTest() {
    write_text(temp.path() / "src/a.txt", "alpha");
    write_text(temp.path() / "src/b.txt", "beta");
    fs::create_directories(temp.path() / "dst");
    // The trash sits at data/Trash below the temporary directory, so a desktop tool started with
    // XDG_DATA_HOME set to that data folder finds the same trash.
    backend = commands_testing::local_backend(pool, temp.str() + "/data/Trash");
    commands_testing::show_in_left_tab(*backend, local("src"));
    // Work the transfer commands hand over runs on a detached thread of its own; nothing in the
    // fixture joins it.
    auto rows = transfers::transfer_commands([](std::function<void()> work) { std::thread(std::move(work)).detach(); },
                                             pool);
    // Undo rows join the transfer rows in one table, so a copy made by one call can be undone by
    // the next over the same backend. The lambda reads the fixture's renames, so the fixture must
    // outlive the table.
    for (CommandRow& row : undo_commands(pool, [this](const state::Backend&) { return renames.plan(); })) rows.push_back(std::move(row));
    harness = std::make_unique<Harness>(CommandTable(std::move(rows)), [this](StateRegistry& states) {
      commands_testing::manage_writing_states(states, backend, operations, history);
    });
  }

  std::string local(const std::string& relative) const { return "local://" + temp.str() + "/" + relative; }
  fs::path at(const std::string& relative) const { return temp.path() / relative; }

  // An empty body reads as null, and a body that is not JSON gives a discarded value instead of an
  // exception. The kind is kept in last_kind, because the JSON alone does not tell a rejection
  // from an answer.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object()) {
    auto outcome = harness->invoke(name, arguments.dump());
    last_kind = outcome.answer.kind;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  // Gives the rejection's text whether the body is an object with a message or a bare string, and
  // an empty string when the call was not rejected.
  std::string rejection(std::string_view name) {
    auto answer = call(name);
    if (last_kind != AnswerKind::rejection) return "";
    return answer.is_object() ? answer.value("message", "") : answer.get<std::string>();
  }

  nlohmann::json copy(const std::string& name, const std::string& policy = "error") {
    return call("transfer_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {name}},
                                   {"destPath", local("dst")}, {"operation", "copy"}, {"policy", policy},
                                   {"opId", "op-" + name}});
  }

  // Records the entry as it is at this moment. Where a test calls this decides which later changes
  // undo will see as changes.
  operations_support::EntrySnapshot snapshot(const std::string& relative) {
    return operations_support::capture_entry(backend->router, local(relative), pool).value();
  }
  // Goes straight to the undo history without a command, so a test can choose the groups and
  // entries itself.
  void push(std::string label, std::vector<UndoGroup> groups) {
    state::push_undo(*backend, std::move(label), std::move(groups));
  }
  // The copy is made while the lock is still held, so the caller can examine it freely while other
  // threads push or undo.
  std::deque<operations::UndoRecord> records() {
    auto held = backend->undo.lock.lock();
    return backend->undo.records;
  }
  std::optional<std::string> shown_label() {
    std::lock_guard lock(backend->navigation_mutex);
    return backend->ui->undo_label;
  }
  std::vector<std::string> trashed_names() {
    std::vector<std::string> names;
    const std::vector<vfs::FileMeta> entries = backend->router->list_dir("recycle-bin://").value();
    for (const vfs::FileMeta& entry : entries) names.push_back(entry.name);
    return names;
  }

  // Members are destroyed in reverse order: the harness goes before the backend, history and
  // operations its commands use, and the pool goes last.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  PlainRenamePlan renames;
  std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  std::shared_ptr<state::Backend> backend;
  std::unique_ptr<Harness> harness;
  AnswerKind last_kind = AnswerKind::json;
};

TEST_F(UndoCommandTest, AnEmptyHistoryHasNothingToUndo) {
  EXPECT_EQ(rejection("undo"), "nothing to undo");
  // Nothing was tried, so the operation history shows no failed undo.
  commands_testing::expect_added_record(*history, 0, std::nullopt, operations::OperationStatus::failed, std::nullopt);
}

TEST_F(UndoCommandTest, AnUndoneCopyGoesToTheTrashAndTheLabelGoesWithTheLastRecord) {
  ASSERT_EQ(copy("a.txt")["names"], nlohmann::json({"a.txt"}));
  ASSERT_EQ(shown_label(), "Copy 1 item");
  // The lambda is called on the spot so that the mutex is released before the undo, which changes
  // the ui this mutex guards.
  const auto revision = [this] {
    std::lock_guard lock(backend->navigation_mutex);
    return backend->ui->revision;
  }();

  auto answer = call("undo");
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["label"], "Copy 1 item");
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  EXPECT_TRUE(answer["state"].is_object());
  EXPECT_FALSE(fs::exists(at("dst/a.txt")));
  EXPECT_EQ(read_file(at("src/a.txt")), "alpha");
  EXPECT_EQ(shown_label(), std::nullopt);
  EXPECT_TRUE(records().empty());
  {
    std::lock_guard lock(backend->navigation_mutex);
    EXPECT_GT(backend->ui->revision, revision);
  }

  // The copy can itself be restored: the Recycle Bin and the desktop's own tools list it.
  EXPECT_THAT(trashed_names(), ElementsAre("a.txt"));
  if (fs::exists("/usr/bin/trash-list")) {
    // The environment is emptied and both variables point into the temporary directory, so the
    // tool lists this test's trash and not that of the user running it.
    const std::string line = "env -i PATH=/usr/bin:/bin HOME='" + temp.str() + "' XDG_DATA_HOME='" + temp.str() +
                             "/data' trash-list 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until fread gives 0 and appends exactly the bytes received, so output longer than the
    // buffer is kept whole.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
    // The tool shows where an item came from, so the full path under dst proves that the original
    // place was recorded and not just the name.
    EXPECT_THAT(out, HasSubstr(temp.str() + "/dst/a.txt"));
  }
  EXPECT_EQ(rejection("undo"), "nothing to undo");
}

TEST_F(UndoCommandTest, CopiesChangedOrGoneSinceTheCopy) {
  ASSERT_EQ(copy("a.txt")["errors"], nlohmann::json::array());
  ASSERT_EQ(copy("b.txt")["errors"], nlohmann::json::array());
  // The newer copy was edited: it stays, and so does its record, however often undo is asked.
  write_text(at("dst/b.txt"), "beta, edited");
  // The second attempt shows that a failed undo neither drops its record nor passes on to the
  // older copy of a.txt: both times the error names b.txt and 2 records remain.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = call("undo");
    ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
    EXPECT_EQ(answer["label"], "Copy 1 item");
    EXPECT_THAT(answer["errors"], ElementsAre(operations_support::change_message(local("dst/b.txt"))));
    EXPECT_EQ(read_file(at("dst/b.txt")), "beta, edited");
    EXPECT_EQ(records().size(), 2u);
  }
  EXPECT_TRUE(trashed_names().empty());

  // A copy the user deleted meanwhile counts as undone.
  fs::remove(at("dst/b.txt"));
  auto answer = call("undo");
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  // The record leaves although nothing was moved to the trash, taking the count from 2 to 1. The
  // label looks unchanged because the older copy has the same text.
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(shown_label(), "Copy 1 item");
  EXPECT_TRUE(trashed_names().empty());
}

TEST_F(UndoCommandTest, ACopiedTreeChangedDeepInsideStaysAndAnUnchangedOneGoesWhole) {
  write_text(at("src/tree/deep/er/x.txt"), "xx");
  write_text(at("src/tree/deep/er/y.txt"), "yy");
  write_text(at("src/tree/.hidden/z.txt"), "z");
  write_text(at("src/tree/top.txt"), "top");
  fs::create_directories(at("src/tree/deep/empty"));
  {
    // The tree was made after the constructor showed src, so the tab's list of files is renewed
    // before the tree is copied by name.
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui->left_pane.tabs[0].files = backend->router->list_dir(local("src")).value();
  }
  // Each change is made to the copy alone, after the copy, deep below its top.
  struct Change {
    std::string what;
    std::function<void(const fs::path& deep)> make;
  };
  const std::vector<Change> changes = {
      {"edited", [](const fs::path& deep) { write_text(deep / "x.txt", "xx, edited"); }},
      {"touched", [](const fs::path& deep) {
         // Moves the time back by 5 seconds and leaves content and size alone, so the time by
         // itself must count as a change.
         fs::last_write_time(deep / "x.txt", fs::last_write_time(deep / "x.txt") - std::chrono::seconds(5));
       }},
      {"made executable", [](const fs::path& deep) {
         fs::permissions(deep / "x.txt", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"replaced by an equal file", [](const fs::path& deep) {
         // Another file of the same size and time, put in its place while the old one still exists.
         write_text(deep / "x.new", "xx");
         // With size and time equal to the old file's, what still differs is which file it is.
         // Both exist at once until the rename, so the new one cannot have been given the old
         // one's inode number.
         fs::last_write_time(deep / "x.new", fs::last_write_time(deep / "x.txt"));
         fs::rename(deep / "x.new", deep / "x.txt");
       }},
      {"added to", [](const fs::path& deep) { write_text(deep / "new.txt", "new"); }},
      {"removed from", [](const fs::path& deep) { fs::remove(deep / "y.txt"); }},
      {"folder closed", [](const fs::path& deep) {
         fs::permissions(deep, fs::perms::others_all, fs::perm_options::remove);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_EQ(copy("tree")["errors"], nlohmann::json::array());
    change.make(at("dst/tree/deep/er"));
    auto answer = call("undo");
    ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
    // The change lies under deep/er, yet the one error names the top of the copied tree: the tree
    // is judged, and kept, as a whole.
    EXPECT_THAT(answer["errors"], ElementsAre(operations_support::change_message(local("dst/tree"))));
    EXPECT_TRUE(fs::exists(at("dst/tree/deep/er/x.txt")));
    EXPECT_TRUE(trashed_names().empty());
    // Out of the way for the next case: a copy the user removed counts as undone.
    fs::remove_all(at("dst/tree"));
    // With the copy gone this undo succeeds and removes the record, so the next case starts with a
    // free name and an empty history.
    ASSERT_EQ(call("undo")["errors"], nlohmann::json::array());
    ASSERT_TRUE(records().empty());
  }

  ASSERT_EQ(copy("tree")["errors"], nlohmann::json::array());
  auto answer = call("undo");
  EXPECT_EQ(answer["errors"], nlohmann::json::array()) << answer.dump();
  EXPECT_FALSE(fs::exists(at("dst/tree")));
  // A single entry in the trash: the tree went there as one item, with its hidden file and empty
  // folder inside, and not file by file.
  EXPECT_THAT(trashed_names(), ElementsAre("tree"));
  EXPECT_EQ(read_file(at("src/tree/deep/er/x.txt")), "xx");
}

TEST_F(UndoCommandTest, AMoveGoesBackAndWhatWasMovedAwaySinceLeavesTheStepWithoutAFailure) {
  auto moved = call("transfer_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt", "b.txt"}},
                                       {"destPath", local("dst")}, {"operation", "cut"}, {"policy", "error"},
                                       {"opId", "move"}});
  ASSERT_EQ(moved["errors"], nlohmann::json::array()) << moved.dump();
  ASSERT_FALSE(fs::exists(at("src/a.txt")));
  // Done directly on the disk, so the record still expects b.txt under the name it was moved to.
  fs::rename(at("dst/b.txt"), at("dst/renamed.txt"));
  // Taken after the move and before the undo, so that the record checked below is one the undo
  // itself added.
  const std::size_t before = history->newest_first().value().size();

  auto answer = call("undo");
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["label"], "Move 2 items");
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  EXPECT_EQ(answer["gone"], "\u201C" "b.txt\u201D is no longer where it was moved to");
  // Two items were moved: a.txt went back and counts, b.txt was not found and is reported under
  // "gone", so the number is 1 while the errors stay empty.
  EXPECT_EQ(answer["undone"], 1);
  // The other move is taken back; what the user moved on stays where they put it, and the step is gone.
  EXPECT_EQ(read_file(at("src/a.txt")), "alpha");
  EXPECT_FALSE(fs::exists(at("dst/a.txt")));
  EXPECT_EQ(read_file(at("dst/renamed.txt")), "beta");
  EXPECT_FALSE(fs::exists(at("src/b.txt")));
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(shown_label(), std::nullopt);
  const auto record = commands_testing::expect_added_record(*history, before, "Undoing Move 2 items",
                                                            operations::OperationStatus::complete, std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->processed, 1u);
}

// What the user took out of the Recycle Bin some other way (another program's restore, a deletion there)
// can never be restored again: the step says so in one sentence and leaves, failing nothing, and the next
// undo takes the step below it, even when the item's old place is taken again.
TEST_F(UndoCommandTest, AStepWhoseItemsLeftTheBinLeavesAndTheNextUndoTakesTheStepBelow) {
  ASSERT_EQ(copy("a.txt")["names"], nlohmann::json({"a.txt"}));
  write_text(at("src/c.txt"), "gamma");
  vfs::TrashOutcome trashed = backend->router->trash_recoverable_many({local("src/b.txt"), local("src/c.txt")});
  ASSERT_EQ(trashed.records.size(), 2u);
  // Takes the records by value, since the test still needs the originals to reach the items in the
  // bin. Each item gets a group of its own, so one that is gone does not hold back the others.
  const auto push_trash = [this](std::vector<vfs::TrashRecovery> records, std::string label) {
    std::vector<UndoGroup> groups;
    for (vfs::TrashRecovery& record : records) groups.push_back(UndoGroup{UndoEntry{UndoEntry::Trashed{std::move(record)}}});
    push(std::move(label), std::move(groups));
  };
  // The history now holds the copy, then this step; the lone a.txt is pushed on top. Undo works
  // from the newest down, which gives the order of the cases below.
  push_trash(trashed.records, "Move 2 items to the Recycle Bin");
  auto lone = backend->router->trash_recoverable(local("src/a.txt"));
  ASSERT_TRUE(lone) << lone.error().message;
  push_trash({*lone}, "Move \u201C" "a.txt\u201D to the Recycle Bin");
  // a.txt put back by hand and its place taken; c.txt deleted from the bin.
  fs::rename(lone->item.id, at("src/a.txt"));
  // For this local trash the item's id is its path on disk, so the file can be removed without the
  // program noticing. Index 1 is c.txt, the second location asked for.
  fs::remove(trashed.records[1].item.id);
  struct Case {
    std::string label;
    std::string gone;
    std::uint64_t undone;
  };
  // In the first case the only item has left the bin, so 0 are undone. In the second b.txt is
  // still there and comes back, while c.txt is gone, so 1 is undone.
  const std::vector<Case> cases{
      {"Move \u201C" "a.txt\u201D to the Recycle Bin", "\u201C" "a.txt\u201D is no longer in the Recycle Bin", 0},
      {"Move 2 items to the Recycle Bin", "\u201C" "c.txt\u201D is no longer in the Recycle Bin", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = history->newest_first().value().size();
    auto answer = call("undo");
    ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
    EXPECT_EQ(answer["label"], c.label);
    EXPECT_EQ(answer["errors"], nlohmann::json::array());
    EXPECT_EQ(answer["gone"], c.gone);
    EXPECT_EQ(answer["undone"], c.undone);
    EXPECT_FALSE(answer.contains("error_kinds"));
    commands_testing::expect_added_record(*history, before, "Undoing " + c.label,
                                          operations::OperationStatus::complete, std::nullopt);
  }
  EXPECT_EQ(read_file(at("src/b.txt")), "beta");
  EXPECT_FALSE(fs::exists(at("src/c.txt")));
  // Both trash steps have left the history even though not everything came back, so the label is
  // that of the copy below them.
  EXPECT_EQ(shown_label(), "Copy 1 item");
  auto answer = call("undo");
  EXPECT_EQ(answer["label"], "Copy 1 item");
  EXPECT_FALSE(answer.contains("gone"));
  EXPECT_FALSE(fs::exists(at("dst/a.txt")));
  EXPECT_TRUE(records().empty());
}

TEST_F(UndoCommandTest, AnUnchangedReplacementGoesToTheTrashAndTheReplacedItemComesBack) {
  write_text(at("dst/a.txt"), "older");
  ASSERT_EQ(copy("a.txt", "replace")["errors"], nlohmann::json::array());
  ASSERT_EQ(read_file(at("dst/a.txt")), "alpha");
  // This a.txt is the older file, put here by the replacement. After the undo the trash again
  // holds one a.txt, but that one is the copy, so the contents of dst show which is which.
  ASSERT_THAT(trashed_names(), ElementsAre("a.txt"));

  auto answer = call("undo");
  EXPECT_EQ(answer["errors"], nlohmann::json::array()) << answer.dump();
  EXPECT_EQ(read_file(at("dst/a.txt")), "older");
  EXPECT_THAT(trashed_names(), ElementsAre("a.txt")) << "the replacement is in the trash now";
  EXPECT_TRUE(records().empty());
}

TEST_F(UndoCommandTest, AFailingReplacementLeavesTheReplacedItemInTheTrash) {
  write_text(at("dst/a.txt"), "older");
  ASSERT_EQ(copy("a.txt", "replace")["errors"], nlohmann::json::array());
  write_text(at("dst/a.txt"), "edited");
  auto answer = call("undo");
  EXPECT_THAT(answer["errors"], ElementsAre(operations_support::change_message(local("dst/a.txt"))));
  EXPECT_EQ(read_file(at("dst/a.txt")), "edited");
  ASSERT_EQ(records().size(), 1u);
  // The two entries are the copy and the recovery of the file it replaced. The old file can return
  // only when its place is free, so a copy that must stay holds back the recovery too, and both
  // are kept for a later undo.
  EXPECT_EQ(records()[0].entries[0].size(), 2u) << "the recovery record stays behind the entry that failed";
}

TEST_F(UndoCommandTest, TrashedItemsComeBackAndCreatedFoldersAreCheckedWhole) {
  auto recovery = backend->router->trash_recoverable(local("src/a.txt"));
  ASSERT_TRUE(recovery) << recovery.error().message;
  fs::create_directories(at("dst/made/inner"));
  write_text(at("dst/made/inner/x.txt"), "x");
  // Two groups, because groups are undone independently: the failing folder in the second must not
  // stop the trashed file in the first from coming back.
  std::vector<UndoGroup> groups(2);
  groups[0].push_back(UndoEntry{UndoEntry::Trashed{*recovery}});
  // The snapshot is taken while x.txt is the folder's only content; y.txt, written after the push,
  // is what makes the folder count as changed.
  groups[1].push_back(UndoEntry{UndoEntry::Created{snapshot("dst/made"), local("dst/made")}});
  push("Trash and make", std::move(groups));
  write_text(at("dst/made/inner/y.txt"), "new inside");

  auto answer = call("undo");
  EXPECT_THAT(answer["errors"], ElementsAre(operations_support::change_message(local("dst/made"))));
  EXPECT_EQ(read_file(at("src/a.txt")), "alpha") << "the earlier group is undone all the same";
  EXPECT_TRUE(fs::exists(at("dst/made/inner/y.txt")));
  ASSERT_EQ(records().size(), 1u);
  // The group that succeeded has been dropped, so of 2 groups only the created folder is left to
  // try again.
  EXPECT_EQ(records()[0].entries.size(), 1u);
  EXPECT_EQ(shown_label(), "Trash and make");
}

TEST_F(UndoCommandTest, ATrashComesBackItemByItemAndWhatIsInTheWayStaysInTheRecord) {
  write_text(at("src/c.txt"), "gamma");
  vfs::TrashOutcome trashed =
      backend->router->trash_recoverable_many({local("src/a.txt"), local("src/b.txt"), local("src/c.txt")});
  ASSERT_TRUE(trashed.failures.empty());
  ASSERT_EQ(trashed.records.size(), 3u);
  // As the trash command records it: one group per item.
  std::vector<UndoGroup> groups;
  for (const vfs::TrashRecovery& record : trashed.records) {
    groups.push_back(UndoGroup{UndoEntry{UndoEntry::Trashed{record}}});
  }
  push("Move 3 items to the Recycle Bin", std::move(groups));
  write_text(at("src/b.txt"), "in the way");

  auto answer = call("undo");
  EXPECT_EQ(answer["label"], "Move 3 items to the Recycle Bin");
  // Only b.txt finds its place taken. The items on both sides of it, a.txt and c.txt, are
  // restored, so a failure in the middle does not end the undo.
  EXPECT_THAT(answer["errors"],
              ElementsAre("cannot restore " + local("src/b.txt") + ": the original location is occupied"));
  EXPECT_EQ(answer["error_kinds"], nlohmann::json({"already_exists"}));
  EXPECT_EQ(read_file(at("src/a.txt")), "alpha");
  EXPECT_EQ(read_file(at("src/c.txt")), "gamma");
  EXPECT_EQ(read_file(at("src/b.txt")), "in the way");
  ASSERT_EQ(records().size(), 1u);
  ASSERT_EQ(records()[0].entries.size(), 1u);
  // Records follow the order of the locations asked for, so index 1 is b.txt. Its recovery is kept
  // unaltered, which lets the next undo find the item in the bin.
  EXPECT_EQ(records()[0].entries[0].front(), UndoEntry{UndoEntry::Trashed{trashed.records[1]}});
  EXPECT_EQ(shown_label(), "Move 3 items to the Recycle Bin");

  fs::remove(at("src/b.txt"));
  answer = call("undo");
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  EXPECT_EQ(read_file(at("src/b.txt")), "beta");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(trashed_names().empty());
}

TEST_F(UndoCommandTest, ABatchRenameGoesBackWholeOrNotAtAll) {
  fs::rename(at("src/a.txt"), at("src/a2.txt"));
  fs::rename(at("src/b.txt"), at("src/b2.txt"));
  UndoEntry::Renamed renamed;
  // Each step holds the current name, the original name and a snapshot taken under the current
  // name, since that is where undo has to look.
  renamed.steps.push_back({local("src/a2.txt"), local("src/a.txt"), snapshot("src/a2.txt")});
  renamed.steps.push_back({local("src/b2.txt"), local("src/b.txt"), snapshot("src/b2.txt")});
  std::vector<UndoGroup> groups(1);
  groups[0].push_back(UndoEntry{renamed});
  push("Rename 2 items", std::move(groups));

  write_text(at("src/b2.txt"), "changed");
  auto answer = call("undo");
  EXPECT_THAT(answer["errors"], ElementsAre(operations_support::change_message(local("src/b2.txt"))));
  // Every step is checked before the plan is called. One changed file therefore leaves a2.txt
  // under its new name too, although it was unchanged itself.
  EXPECT_EQ(*renames.calls, 0);
  EXPECT_TRUE(fs::exists(at("src/a2.txt")));

  // Unchanged again, but the second name is taken: the plan moves what it can and the entry follows it.
  renamed.steps[1].snapshot = snapshot("src/b2.txt");
  {
    auto held = backend->undo.lock.lock();
    // Swaps the entry inside the existing record, under the history's lock. Pushing instead would
    // leave the outdated record below the new one.
    backend->undo.records.back().entries[0].front() = UndoEntry{renamed};
  }
  write_text(at("src/b.txt"), "in the way");
  answer = call("undo");
  EXPECT_EQ(*renames.calls, 1);
  ASSERT_EQ(answer["errors"].size(), 1u);
  EXPECT_EQ(answer["error_kinds"], nlohmann::json({"already_exists"})) << answer.dump();
  const auto kept = records();
  ASSERT_EQ(kept.size(), 1u);
  // Points into the local copy of the records, so kept has to live as long as this is used. It is
  // null if the entry is of another kind.
  const auto* left = kept[0].entries[0].front().get<UndoEntry::Renamed>();
  ASSERT_NE(left, nullptr);
  // The first step succeeded, so its current name is now its original one, with a snapshot renewed
  // to match. The second stays at b2.txt, and the record again describes the disk as it is.
  EXPECT_EQ(left->steps[0].current, local("src/a.txt"));
  EXPECT_EQ(left->steps[0].snapshot, snapshot("src/a.txt"));
  EXPECT_EQ(left->steps[1].current, local("src/b2.txt"));

  fs::remove(at("src/b.txt"));
  // On this retry a.txt is already in place and passes through the plan untouched; only b2.txt is
  // renamed.
  EXPECT_EQ(call("undo")["errors"], nlohmann::json::array());
  EXPECT_EQ(read_file(at("src/b.txt")), "changed");
  EXPECT_TRUE(records().empty());
}

TEST_F(UndoCommandTest, AnUndoWaitingForItsTurnIsCancelledWithTheOtherOperations) {
  std::vector<UndoGroup> groups(1);
  // The snapshot matches the file, so an undo that got its turn would take a.txt away. Finding the
  // file still there at the end shows that the cancelled undo did no work.
  groups[0].push_back(UndoEntry{UndoEntry::Created{snapshot("src/a.txt"), local("src/a.txt")}});
  push("Copy a.txt", std::move(groups));
  // Holding the write slot for the whole test keeps the undo waiting, so cancelling is its only
  // way out.
  std::optional<operations::WriteSlot> writer = operations::wait_for_turn(backend->write_slot, {});
  std::string rejected;
  // The command blocks until it has its answer, so it needs a thread of its own. The text it
  // writes is read only after the join.
  std::thread undo([&] { rejected = rejection("undo"); });
  // The undo must be registered before the cancelling starts, or there would be nothing yet to
  // cancel.
  ASSERT_TRUE(testing_support::eventually([&] { return operations->find("undo-1") != nullptr; }));
  // What quitting does: every operation is cancelled and waited for.
  EXPECT_TRUE(operations->cancel_all_and_wait(testing_support::kWaitLimit));
  undo.join();
  EXPECT_EQ(rejected, "cancelled");
  EXPECT_EQ(read_file(at("src/a.txt")), "alpha");
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(operations->find("undo-1"), nullptr);
}

TEST_F(UndoCommandTest, RecordsArePushedWhileAnUndoWorksAndStayAfterIt) {
  fs::rename(at("src/a.txt"), at("src/a2.txt"));
  UndoEntry::Renamed renamed;
  renamed.steps.push_back({local("src/a2.txt"), local("src/a.txt"), snapshot("src/a2.txt")});
  std::vector<UndoGroup> groups(1);
  groups[0].push_back(UndoEntry{renamed});
  push("Rename a.txt", std::move(groups));

  std::atomic<bool> pushed{false};
  std::thread pusher;
  *renames.during = [&] {
    // Pushing from a second thread turns a history lock held during file work into a failed
    // expectation after the waiting limit; pushing from this thread could block forever.
    pusher = std::thread([&] {
      std::vector<UndoGroup> made(1);
      made[0].push_back(UndoEntry{UndoEntry::Created{snapshot("src/b.txt"), local("src/b.txt")}});
      push("Copy b.txt", std::move(made));
      pushed = true;
    });
    // The undo's file work must not keep the history from others.
    EXPECT_TRUE(testing_support::eventually([&] { return pushed.load(); }));
  };
  auto answer = call("undo");
  pusher.join();
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  EXPECT_EQ(answer["label"], "Rename a.txt");
  EXPECT_EQ(read_file(at("src/a.txt")), "alpha");
  const auto kept = records();
  // By the end of the undo the newest record is the one pushed meanwhile. The undo has to remove
  // the record it worked on, not whichever is last, so "Copy b.txt" is what remains.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].label, "Copy b.txt");
  EXPECT_EQ(shown_label(), "Copy b.txt");
}

TEST(UndoPathsTest, EachKindNamesWhatItTouches) {
  operations::UndoRecord record;
  record.entries.resize(2);
  UndoEntry::Renamed renamed;
  // The snapshots are left empty here and in the other entries: only the paths matter, and no file
  // is looked at.
  renamed.steps.push_back({"/r1", "/o1", {}});
  renamed.steps.push_back({"/r2", "/o2", {}});
  record.entries[0].push_back(UndoEntry{renamed});
  record.entries[0].push_back(UndoEntry{UndoEntry::Created{{}, "/made"}});
  record.entries[1].push_back(UndoEntry{UndoEntry::Moved{{}, "/to", "/from"}});
  record.entries[1].push_back(UndoEntry{UndoEntry::Trashed{vfs::TrashRecovery{"local:///gone", {}}}});
  // The order is part of the check: groups in turn, then entries, then steps. A rename gives its
  // current name before the original, a move the target before the source, and a trashed item its
  // original location.
  EXPECT_THAT(operations::undo_paths(record),
              ElementsAre("/r1", "/o1", "/r2", "/o2", "/made", "/to", "/from", "local:///gone"));
}

}  // namespace
}  // namespace commands
