// native_drag with a stand-in for the window's drag: what is offered, and what a drop that asks for the
// originals to be deleted does with them, on real files and a trash of the test's own: they go to the trash
// under one undo record, never away for good. The real drag onto another program is driven in
// tests/e2e/drag_out.test.mjs.
#include "commands/native_drag.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "history_checks.h"
#include "local_tab_fixture.h"
#include "os/trash.h"
#include "state/undo_history.h"
#include "support/temp_dir.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NativeDragTest : public commands_testing::LocalTabTest {
 protected:
  /// What the drop does while the drag runs, and what the drag answers.
  std::function<void()> during;
  base::Result<bool> answer = false;
  /// Each drag as the window was asked for it.
  struct Offered {
    std::vector<std::string> paths;
    bool allow_move = false;
  };
  std::vector<Offered> offered;

  std::shared_ptr<NativeDrag> drag = std::make_shared<NativeDrag>(NativeDrag{
      [this](std::vector<std::string> paths, bool allow_move, NativeDrag::Answer done) {
        offered.push_back({std::move(paths), allow_move});
        if (during) during();
        done(answer);
      }});

  /// The trash the originals of a move go to: the home trash of a home of the test's own, on the volume of
  /// the tab's folder.
  testing_support::TempDir home;
  localfs::TrashPlaces trash{os::TrashConfig{home.str() + "/Trash", ::getuid()}, [] { return std::vector<std::string>(); }};
  std::shared_ptr<state::Backend> trashing = [this] {
    localfs::LocalServices services;
    services.trash = trash;
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking, std::move(services));
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();

  /// The command table over the disk with the test's trash and the stand-in drag.
  std::unique_ptr<commands_testing::Harness> drag_harness = std::make_unique<commands_testing::Harness>(
      command_table([](std::function<void()> work) { work(); }, listings), [this](StateRegistry& states) {
        states.manage(trashing);
        states.manage(drag);
        states.manage(history);
        states.manage(operations);
      });

  /// Shows the temporary folder in the left pane's "tab-1", listed now.
  void show() {
    auto entries = trashing->router->list_dir(at());
    ASSERT_TRUE(entries.has_value()) << entries.error().message;
    commands_testing::show_tabs(*trashing, at(), std::move(*entries), true);
  }

  json drag_out(const std::vector<std::string>& names, const std::string& tab = "tab-1") {
    const json arguments = {{"paneId", "left"}, {"tabId", tab}, {"fileNames", names}};
    return commands_testing::answer_json(drag_harness->invoke("native_drag", arguments.dump()).answer);
  }

  /// The labels of the undo history, oldest first.
  std::vector<std::string> undo_labels() {
    runtime::FifoLock::Guard held = trashing->undo.lock.lock();
    std::vector<std::string> labels;
    for (const operations::UndoRecord& record : trashing->undo.records) labels.push_back(record.label);
    return labels;
  }

  /// The names of the items in the trash.
  std::set<std::string> in_trash() const {
    std::set<std::string> names;
    if (!fs::exists(home.path() / "Trash/files")) return names;
    for (const auto& item : fs::directory_iterator(home.path() / "Trash/files")) names.insert(item.path().filename());
    return names;
  }
};

TEST_F(NativeDragTest, ACopyLeavesTheOriginalsAndAnswersTheRefreshedState) {
  dir.write("a.txt", "a");
  fs::create_directories(dir.path() / "folder/inner");
  show();
  during = [&] { dir.write("new.txt", "appeared during the drag"); };
  const json ui = drag_out({"a.txt", "folder"});
  ASSERT_FALSE(ui.contains("rejected")) << ui;
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].paths, (std::vector<std::string>{dir.str() + "/a.txt", dir.str() + "/folder"}));
  EXPECT_TRUE(offered[0].allow_move);
  EXPECT_TRUE(fs::exists(dir.path() / "a.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "folder/inner"));
  EXPECT_TRUE(listed(ui).contains("new.txt")) << ui;
}

TEST_F(NativeDragTest, AMoveTrashesTheCheckedOriginalsUnderOneUndoRecordThatPutsThemBack) {
  dir.write("older.txt", "o");
  dir.write("a.txt", "a");
  dir.write("folder/inner/b.txt", "b");
  fs::create_directories(dir.path() / "target");
  dir.write("target/kept.txt", "k");
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  show();
  // An older step in the history, which the undo after the drag must leave alone.
  answer = true;
  ASSERT_FALSE(drag_out({"older.txt"}).contains("rejected"));
  show();
  const json ui = drag_out({"a.txt", "folder", "link"});
  ASSERT_FALSE(ui.contains("rejected")) << ui;
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "folder"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_TRUE(fs::exists(dir.path() / "target/kept.txt"));
  EXPECT_EQ(listed(ui), (std::set<std::string>{"target"}));
  EXPECT_EQ(in_trash(), (std::set<std::string>{"older.txt", "a.txt", "folder", "link"}));
  // The link went as a link: its folder's contents never reached the trash.
  EXPECT_TRUE(fs::is_symlink(home.path() / "Trash/files/link"));
  EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Drag \u201C""older.txt\u201D out", "Drag 3 items out"}));

  const json undone = commands_testing::answer_json(drag_harness->invoke("undo", "{}").answer);
  ASSERT_FALSE(undone.contains("rejected")) << undone;
  EXPECT_EQ(undone["label"], "Drag 3 items out");
  EXPECT_EQ(testing_support::read_file(dir.path() / "a.txt"), "a");
  EXPECT_EQ(testing_support::read_file(dir.path() / "folder/inner/b.txt"), "b");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_FALSE(fs::exists(dir.path() / "older.txt"));
  EXPECT_EQ(in_trash(), (std::set<std::string>{"older.txt"}));
  EXPECT_EQ(undo_labels(), std::vector<std::string>{"Drag \u201C""older.txt\u201D out"});
}

// A target that moved an original itself and still asked for it to go: what it took is passed over
// without a word, what it left goes to the trash.
TEST_F(NativeDragTest, OriginalsTheTargetTookAwayItselfArePassedOverWithoutAWord) {
  dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  fs::create_directories(dir.path() / "elsewhere");
  show();
  answer = true;
  during = [&] { fs::rename(dir.path() / "a.txt", dir.path() / "elsewhere/a.txt"); };
  const json ui = drag_out({"a.txt", "b.txt"});
  ASSERT_FALSE(ui.contains("rejected")) << ui;
  EXPECT_EQ(listed(ui), (std::set<std::string>{"elsewhere"}));
  EXPECT_EQ(in_trash(), (std::set<std::string>{"b.txt"}));
  EXPECT_EQ(undo_labels(), std::vector<std::string>{"Drag \u201C""b.txt\u201D out"});

  dir.write("c.txt", "c");
  show();
  during = [&] { fs::rename(dir.path() / "c.txt", dir.path() / "elsewhere/c.txt"); };
  const json none_left = drag_out({"c.txt"});
  ASSERT_FALSE(none_left.contains("rejected")) << none_left;
  EXPECT_EQ(testing_support::read_file(dir.path() / "elsewhere/c.txt"), "c");
  EXPECT_EQ(in_trash(), (std::set<std::string>{"b.txt"}));
  EXPECT_EQ(undo_labels(), std::vector<std::string>{"Drag \u201C""b.txt\u201D out"});
}

TEST_F(NativeDragTest, AnOriginalChangedDuringTheDragIsKeptWithTheCheckMessage) {
  dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  show();
  answer = true;
  during = [&] { dir.write("b.txt", "edited while it was dragged"); };
  EXPECT_EQ(drag_out({"a.txt", "b.txt"}),
            (json{{"rejected", at("b.txt") + " changed since its metadata was captured; leave it intact and review "
                                             "the change before retrying"}}));
  EXPECT_TRUE(fs::exists(dir.path() / "a.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "b.txt"));
}

TEST_F(NativeDragTest, RefusalsComeBeforeAnyDrag) {
  dir.write("a.txt", "a");
  show();
  EXPECT_EQ(drag_out({}), (json{{"rejected", "Select files to drag"}}));
  EXPECT_EQ(drag_out({"gone.txt"}), (json{{"rejected", "gone.txt is not in " + at()}}));
  EXPECT_EQ(drag_out({"a.txt"}, "tab-9"), (json{{"rejected", "no tab tab-9"}}));
  // A failed drag leaves everything in place.
  answer = base::fail("the drag could not start: the pointer could not be taken");
  EXPECT_EQ(drag_out({"a.txt"}), (json{{"rejected", "the drag could not start: the pointer could not be taken"}}));
  EXPECT_TRUE(fs::exists(dir.path() / "a.txt"));
  answer = false;
  offered.clear();

  {
    std::ofstream touch;
    for (int index = 0; index <= 10'000; ++index) touch.open(dir.path() / ("f" + std::to_string(index))), touch.close();
  }
  show();
  std::vector<std::string> all;
  for (int index = 0; index <= 10'000; ++index) all.push_back("f" + std::to_string(index));
  EXPECT_EQ(drag_out(all), (json{{"rejected", "Dragging out is limited to 10,000 items"}}));
  all.pop_back();
  EXPECT_FALSE(drag_out(all).contains("rejected"));
  EXPECT_EQ(offered.size(), 1u);
}

// The trashing of the originals after a move is one record in the operation history, finished with its
// status and, for a failure, the error's kind; a copy changes nothing here and leaves no record.
TEST_F(NativeDragTest, TheRemovalAfterAMoveIsOneFinishedRecordInTheHistory) {
  dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  dir.write("c.txt", "c");
  using operations::OperationStatus;
  struct Case {
    std::vector<std::string> names;
    bool moved = false;
    std::function<void()> during_drag;
    std::optional<std::string> label;  ///< none: no record
    OperationStatus status = OperationStatus::complete;
    std::optional<base::ErrorKind> kind;
  };
  const std::vector<Case> cases{
      {{"a.txt"}, false, {}, std::nullopt, OperationStatus::complete, std::nullopt},
      {{"a.txt", "b.txt"}, true, {}, "Dragging out 2 items", OperationStatus::complete, std::nullopt},
      {{"c.txt"}, true, [&] { dir.write("c.txt", "edited while it was dragged"); }, "Dragging out \u201C""c.txt\u201D",
       OperationStatus::failed, base::ErrorKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.value_or("a copy"));
    show();
    answer = c.moved;
    during = c.during_drag;
    const std::size_t before = history->newest_first().value().size();
    const json ui = drag_out(c.names);
    EXPECT_EQ(ui.contains("rejected"), c.status == OperationStatus::failed) << ui;
    const auto record = commands_testing::expect_added_record(*history, before, c.label, c.status, c.kind);
    if (!record) continue;
    EXPECT_EQ(record->source_locations, std::vector<std::string>{at()});
    EXPECT_EQ(record->processed, c.status == OperationStatus::complete ? c.names.size() : 0u);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "c.txt"));
}

TEST(DragLocalPathsTest, TheFirstItemNotOnThisComputerEndsTheList) {
  vfs::FileMeta local;
  local.path = "local:///home/u/a.txt";
  vfs::FileMeta remote;
  remote.path = "ssh://host/b.txt";
  EXPECT_EQ(drag_local_paths_each({local}), (std::vector<std::string>{"/home/u/a.txt"}));
  auto refused = drag_local_paths_each({local, remote, local});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Dragging out is only possible for files on this computer, not on remote hosts yet");
}

}  // namespace
}  // namespace commands
