// The rename commands on local folders: rename_preview keeps its rows, rename_batch applies them once and
// records their undo, rename_item renames one entry with a move-kind undo record.

#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_tab_fixture.h"
#include "support/temp_dir.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_file;

class RenameCommandsTest : public commands_testing::LocalTabTest {
 protected:
  // Each file's content is its own first name, so after any mix of renames the content tells which
  // file now stands under a name. The folder is shown after the writes so that the tab lists them.
  RenameCommandsTest() {
    for (const char* name : {"a", "b", "c"}) dir.write(name, name);
    show();
  }

  // The two lists are paired by position: {"a", "b"} with {"x", "y"} asks for a to x and b to y.
  json preview(const json& names, const json& new_names) {
    return call("rename_preview",
                {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}, {"newNames", new_names}});
  }
  // Nothing but the id is sent, so the names applied are those kept from the preview; a caller
  // cannot alter them in between.
  json apply(const json& id) { return call("rename_batch", {{"id", id}}); }
  json rename(const std::string& name, const std::string& new_name) {
    return call("rename_item", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileName", name}, {"newName", new_name}});
  }

  /// Every name in the folder with its content.
  std::map<std::string, std::string> folder() const {
    // A sorted map makes the comparison independent of the order in which the directory is walked,
    // which is unspecified.
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names[entry.path().filename().string()] = read_file(entry.path());
    }
    return names;
  }

  // The records are copied while the lock is held. Pointers taken from an entry point into that
  // copy, so a test must keep the returned vector in a variable for as long as it uses them.
  std::vector<operations::UndoRecord> undo_records() {
    auto guard = backend->undo.lock.lock();
    return {backend->undo.records.begin(), backend->undo.records.end()};
  }
};

TEST_F(RenameCommandsTest, APreviewIsAppliedOnceAndRecordsItsUndo) {
  // A chain: b and c are both targets and sources. They do not count as taken because the batch
  // itself moves them away, so a ends as b, b as c and c as d with no content lost.
  const json kept = preview({"a", "b", "c"}, {"b", "c", "d"});
  ASSERT_TRUE(kept.contains("id")) << kept.dump();
  EXPECT_THAT(kept["id"].get<std::string>(), ::testing::StartsWith("rename-"));
  ASSERT_EQ(kept["rows"].size(), 3u);
  EXPECT_EQ(kept["rows"][0]["file"]["path"], at("a"));
  EXPECT_EQ(kept["rows"][0]["target"], at("b"));
  EXPECT_TRUE(kept["rows"][2]["error"].is_null());

  const json outcome = apply(kept["id"]);
  EXPECT_EQ(outcome["names"], json({"b", "c", "d"})) << outcome.dump();
  EXPECT_EQ(outcome["errors"], json::array());
  EXPECT_EQ(outcome["state"]["undo_label"], "Rename 3 items") << outcome.dump();
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"b", "a"}, {"c", "b"}, {"d", "c"}}));
  auto records = undo_records();
  ASSERT_EQ(records.size(), 1u);
  // get answers null when the entry is of another kind, which the next check relies on; at()
  // throws if the record or its entry is missing.
  const auto* renamed = records[0].entries.at(0).at(0).get<operations::UndoEntry::Renamed>();
  ASSERT_NE(renamed, nullptr);
  ASSERT_EQ(renamed->steps.size(), 3u);
  // Steps are written from the undo's side: `current` is where the item stands now and `original`
  // is where it goes back to.
  EXPECT_EQ(renamed->steps[0].current, at("b"));
  EXPECT_EQ(renamed->steps[0].original, at("a"));

  // Applying uses up the preview, so a repeated request cannot rename twice. An id that was never
  // given out gets the same answer as a spent one.
  EXPECT_EQ(apply(kept["id"]), json({{"rejected", "Rename preview expired; preview again"}}));
  EXPECT_EQ(apply("rename-0-0"), json({{"rejected", "Rename preview expired; preview again"}}));
}

TEST_F(RenameCommandsTest, UndoRenamesABatchBackUnlessAnItemChangedSince) {
  // A rotation taken back in full.
  const json rotation = preview({"a", "b", "c"}, {"b", "c", "a"});
  // A closed circle has no free name to begin with: whichever file moves first would land on
  // another. It works because items step aside to temporary names first, and the undo has the same
  // circle to take back.
  ASSERT_EQ(apply(rotation["id"])["errors"], json::array());
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "c"}, {"b", "a"}, {"c", "b"}}));
  const json undone = call("undo", json::object());
  EXPECT_EQ(undone["errors"], json::array()) << undone.dump();
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"c", "c"}}));
  EXPECT_TRUE(undo_records().empty());

  // An item edited after the rename keeps the whole batch where it is, and the record stays.
  show();
  const json renamed = preview({"a", "b"}, {"x", "y"});
  ASSERT_EQ(apply(renamed["id"])["errors"], json::array());
  // Editing y alone is enough to refuse the undo of both steps: x, which nobody touched, stays as
  // x too. One error is answered and the record is kept, so the undo is still on offer.
  dir.write("y", "edited since");
  const json refused = call("undo", json::object());
  EXPECT_EQ(refused["errors"].size(), 1u) << refused.dump();
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"c", "c"}, {"x", "a"}, {"y", "edited since"}}));
  EXPECT_EQ(undo_records().size(), 1u);
}

TEST_F(RenameCommandsTest, WithAJournalFolderABatchAndItsUndoRunOnTheDiskItself) {
  testing_support::TempDir data;
  // Setting this folder is what changes how batches run. It does not exist yet, so the counter
  // below checks for it first; walking a missing directory would throw.
  backend->rename_journal_folder = (data.path() / "rename-journals").string();
  auto journals = [&] {
    std::size_t count = 0;
    if (fs::exists(backend->rename_journal_folder)) {
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(backend->rename_journal_folder)) ++count;
    }
    return count;
  };
  // The two names trade places, so neither file can go straight to its target, and b is left out
  // to show that a bystander keeps its name.
  const json exchange = preview({"a", "c"}, {"c", "a"});
  ASSERT_EQ(apply(exchange["id"])["errors"], json::array());
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "c"}, {"b", "b"}, {"c", "a"}}));
  ASSERT_EQ(call("undo", json::object())["errors"], json::array());
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"c", "c"}}));
  // Every rename went to the disk by descriptor, none through the location; each journal was removed.
  EXPECT_EQ(disk->count, 0);
  EXPECT_EQ(journals(), 0u);
}

TEST_F(RenameCommandsTest, UnchangedRowsAreNamedButNeitherCountedNorRecorded) {
  dir.write("folder/inner", "x");
  show();
  // The first row keeps its name and the second does not, which splits the counts: two names
  // answered, but one item in the label and one step in the undo record.
  const json kept = preview({"a", "folder"}, {"a", "renamed folder"});
  const json outcome = apply(kept["id"]);
  EXPECT_EQ(outcome["names"], json({"a", "renamed folder"})) << outcome.dump();
  EXPECT_EQ(outcome["state"]["undo_label"], "Rename 1 item");
  EXPECT_EQ(read_file(dir.path() / "renamed folder" / "inner"), "x");
  auto records = undo_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].entries.at(0).at(0).get<operations::UndoEntry::Renamed>()->steps.size(), 1u);
}

TEST_F(RenameCommandsTest, PreviewsThatCannotBeAppliedMoveNothing) {
  // Here b belongs to no row of the batch, so nothing will free the name and the row is a real
  // conflict. An empty preview, tried next, is refused with the same words.
  EXPECT_EQ(apply(preview({"a"}, {"b"})["id"]), json({{"rejected", "Resolve all rename conflicts before applying"}}));
  EXPECT_EQ(apply(preview(json::array(), json::array())["id"]),
            json({{"rejected", "Resolve all rename conflicts before applying"}}));

  // An item edited after it was listed blocks the whole batch, even one whose name does not change.
  const json kept = preview({"a", "b"}, {"x", "b"});
  // The listed file had one byte; the longer text changes its size as well as its time, so
  // noticing the edit does not hang on the clock's resolution.
  dir.write("b", "edited, and longer");
  const json blocked = apply(kept["id"]);
  EXPECT_THAT(blocked["rejected"].get<std::string>(), ::testing::HasSubstr("changed since its metadata was captured"));
  EXPECT_EQ(folder()["a"], "a");
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_TRUE(undo_records().empty());
}

TEST_F(RenameCommandsTest, TheTwentyFirstPreviewDropsTheOthers) {
  std::vector<std::string> ids;
  // Previews leave the disk alone, so the same file can be previewed again and again under n0 to
  // n20. With the twenty-first, even ids[19], the one just before it, is gone: the store is
  // emptied at the limit rather than losing its oldest entry.
  for (int i = 0; i < 21; ++i) ids.push_back(preview({"a"}, {"n" + std::to_string(i)})["id"]);
  EXPECT_EQ(apply(ids[0]), json({{"rejected", "Rename preview expired; preview again"}}));
  EXPECT_EQ(apply(ids[19]), json({{"rejected", "Rename preview expired; preview again"}}));
  EXPECT_EQ(apply(ids[20])["names"], json({"n20"}));
}

TEST_F(RenameCommandsTest, AnItemThatCannotBeMovedBackStaysInTheUndoRecord) {
  const json kept = preview({"a", "b"}, {"x", "y"});
  // 1, 2: aside; 3: a's temporary to x; 4: b's temporary to y fails; 5: x aside and 6: x back fail too.
  auto injected = [] { return base::fail("injected failure"); };
  // The keys are the running numbers of the renames, counted from 1, and each function runs before
  // its rename; a failure it returns stands in for the rename's own.
  disk->before = {{4, injected}, {5, injected}, {6, injected}};
  const json outcome = apply(kept["id"]);
  EXPECT_EQ(outcome["names"], json::array());
  // The errors follow the course of events: what broke the batch, what broke the rollback, and
  // where the stranded item now is.
  EXPECT_EQ(outcome["errors"], json({"injected failure", "Rollback: injected failure",
                                      "Recovery pending at " + at("x") + ": injected failure"}));
  // The item waiting under a temporary name did get back to b; a alone is stuck at x. So the
  // record holds that one step, x back to a, and not the two the batch asked for.
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"b", "b"}, {"c", "c"}, {"x", "a"}}));
  auto records = undo_records();
  ASSERT_EQ(records.size(), 1u);
  const auto* renamed = records[0].entries.at(0).at(0).get<operations::UndoEntry::Renamed>();
  ASSERT_EQ(renamed->steps.size(), 1u);
  EXPECT_EQ(renamed->steps[0].current, at("x"));
  EXPECT_EQ(renamed->steps[0].original, at("a"));
}

TEST_F(RenameCommandsTest, APhaseTwoRefusalIsRolledBackWithoutAnUndoRecord) {
  const json kept = preview({"a", "b"}, {"x", "y"});
  // The hook succeeds but creates y first, so the fourth rename goes ahead and meets a name that
  // was free at the preview. The refusal is the rename's own and not an injected one.
  disk->before[4] = [this] {
    dir.write("y", "another program");
    return base::Status{};
  };
  const json outcome = apply(kept["id"]);
  EXPECT_EQ(outcome["names"], json::array());
  ASSERT_EQ(outcome["errors"].size(), 1u);
  // The file that appeared at y is neither overwritten nor removed by the rollback, and both items
  // are back under their names. With nothing left to take back, no undo record is written.
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"c", "c"}, {"y", "another program"}}));
  EXPECT_TRUE(undo_records().empty());
}

TEST_F(RenameCommandsTest, RenameItem) {
  // A name is looked up among the tab's entries first, so an unlisted one is refused by that name
  // and folder.
  EXPECT_EQ(rename("gone", "x"), json({{"rejected", "gone is not in " + at()}}));
  EXPECT_THAT(rename("a", "b")["rejected"].get<std::string>(),
              ::testing::AllOf(::testing::StartsWith("An item named \u201Cb\u201D is already in this folder; choose another "
                                                     "name (cannot rename "),
                               ::testing::HasSubstr("File exists")));
  // A slash would turn the new name into a path into another folder, so it is refused as a name.
  EXPECT_EQ(rename("a", "x/y"), json({{"rejected", "invalid name: \"x/y\""}}));
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"c", "c"}}));
  // Another program put a new file under a listed name (made beside it first, so it cannot reuse the
  // listed file's inode): the rename refuses it and moves nothing.
  dir.write("c.new", "another program");
  fs::rename(dir.path() / "c.new", dir.path() / "c");
  EXPECT_THAT(rename("c", "x")["rejected"].get<std::string>(),
              ::testing::AllOf(::testing::StartsWith("cannot rename "),
                               ::testing::EndsWith("/c to " + dir.str() + "/x: it was replaced by another item since it "
                                                   "was listed")));
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"c", "another program"}}));

  const json outcome = rename("a", "minutes.txt");
  EXPECT_EQ(outcome["names"], json({"minutes.txt"}));
  EXPECT_EQ(outcome["state"]["undo_label"], "Rename \u201Ca\u201D to \u201Cminutes.txt\u201D");
  EXPECT_EQ(folder()["minutes.txt"], "a");
  auto records = undo_records();
  ASSERT_EQ(records.size(), 1u);
  // A single rename is recorded as a move, where `origin` is the old path and `destination` the
  // new one, and not as the list of steps a batch leaves.
  const auto* moved = records[0].entries.at(0).at(0).get<operations::UndoEntry::Moved>();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->origin, at("a"));
  EXPECT_EQ(moved->destination, at("minutes.txt"));

  // Roots, shown as entries of a tab: This PC has no parent crumb; the local top's parent crumb is This PC,
  // which cannot be written.
  vfs::FileMeta computer;
  computer.name = "This PC";
  computer.path = "computer:///";
  vfs::FileMeta top;
  top.name = "Disk";
  top.path = "local:///";
  {
    // The tab's entries are replaced by hand because a folder listing would not produce these two.
    // The block ends the lock before the commands below run.
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui->left_pane.tabs.front().files = {computer, top};
  }
  EXPECT_EQ(rename("This PC", "x"), json({{"rejected", "Cannot rename a root"}}));
  EXPECT_EQ(rename("Disk", "x"), json({{"rejected", "this location is read-only"}}));
}

}  // namespace
}  // namespace commands
