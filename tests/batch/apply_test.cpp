/*
 * Runs rename plans against a real temporary folder and compares the errors, the reported
 * placements and the folder's content afterwards. A plan is carried out in two phases, first to
 * temporary names and then to the targets, which is what makes swaps and rotations possible.
 * Wrappers around the local file system make chosen renames fail, by path or by running number, to
 * reach the rollback. Since every file is created with its own name as content, a listing shows
 * which item ended where.
 */
#include "batch/apply.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "runtime/pool.h"
#include "support/numbered_renames.h"
#include "support/temp_dir.h"
#include "vfs_testing/fault_fs.h"

namespace batch {
namespace {

namespace fs = std::filesystem;
using testing_support::NumberedRenames;
using testing_support::read_file;

base::Status injected() { return base::fail("injected failure"); }

class ApplyRenamePlanTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }
  void put(const std::string& name) const { dir.write(name, name); }

  /// The names in the folder, each with its content (a link shows "->" and its target).
  std::map<std::string, std::string> folder() const {
    // A map sorts the names, so the comparison does not depend on the order in which the directory
    // is read.
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // Links are shown by their target and never read through, so a dangling link can be listed
      // too.
      names[name] = entry.is_symlink() ? "->" + fs::read_symlink(entry.path()).string() : read_file(entry.path());
    }
    return names;
  }

  // Declared before local, which is built on it, so it is also destroyed after the fixture's own
  // reference to local.
  runtime::BlockingPool blocking{2};
  std::shared_ptr<vfs::Vfs> local = std::make_shared<localfs::LocalFs>(blocking);
  testing_support::TempDir dir;
};

TEST_F(ApplyRenamePlanTest, ExchangesRotatesAndLeavesUnchangedRowsAlone) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> renames;  ///< by name
    std::map<std::string, std::string> after;                 ///< name to the content it holds
    std::vector<std::string> left_alone;  ///< names that are never renamed: a rename of them would fail
  };
  // In the swap, the file named a ends with content "b". In the rotation a goes to b, b to c and c
  // to a, so a ends with what c held.
  const Case cases[] = {
      {"swap", {{"a", "b"}, {"b", "a"}}, {{"a", "b"}, {"b", "a"}}, {}},
      {"rotation", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, {{"a", "c"}, {"b", "a"}, {"c", "b"}}, {}},
      {"unchanged row", {{"a", "a"}, {"b", "d"}}, {{"a", "a"}, {"d", "b"}}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, since the fixture's folder is shared by the whole
    // loop.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    std::vector<RenamePair> plan;
    for (const auto& [from, to] : c.renames) {
      put(from);
      plan.push_back({at(from), at(to)});
    }
    auto guarded = std::make_shared<vfs_testing::FaultFs>(local);
    // A fault on the unchanged row's path turns any attempt to rename it into an error, which the
    // empty error list below would reveal.
    for (const std::string& name : c.left_alone) guarded->add({.operation = "rename", .path = at(name)});
    AppliedRenames applied = apply_rename_plan(plan, *guarded);
    EXPECT_THAT(applied.errors, ::testing::IsEmpty());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(applied.placements[i], std::make_pair(plan[i].source, plan[i].target));
    }
    EXPECT_EQ(folder(), c.after);
  }
}

TEST_F(ApplyRenamePlanTest, AnOccupiedTargetStopsTheApplyBeforeAnythingMoves) {
  put("a");
  put("b");
  put("x");
  // In both plans the second row is the one at fault, so the error names plan[1].target. The first
  // row could be carried out, yet it must not move either.
  for (const auto& plan : std::vector<std::vector<RenamePair>>{
           {{at("a"), at("y")}, {at("b"), at("y")}},  // planned twice
           {{at("a"), at("y")}, {at("b"), at("x")}},  // exists and is no source
       }) {
    const AppliedRenames applied = apply_rename_plan(plan, *local);
    EXPECT_THAT(applied.errors, ::testing::ElementsAre(base::Error{base::ErrorKind::already_exists,
                                                                   std::string(kTargetOccupied) + plan[1].target}));
    EXPECT_EQ(applied.placements[0], std::make_pair(at("a"), at("a")));
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"x", "x"}}));
  }
}

TEST_F(ApplyRenamePlanTest, AFailureInEitherPhaseMovesEverythingBack) {
  put("a");
  put("b");
  const std::vector<RenamePair> plan{{at("a"), at("b")}, {at("b"), at("a")}};
  {
    SCOPED_TRACE("phase 1");
    auto faulty = std::make_shared<vfs_testing::FaultFs>(local);
    // The plan moves a aside first, then fails on b. The rollback has to bring a back from its
    // temporary name.
    faulty->add({.operation = "rename", .path = at("b")});
    const AppliedRenames applied = apply_rename_plan(plan, *faulty);
    EXPECT_THAT(applied.errors, ::testing::ElementsAre(::testing::Field(&base::Error::message, "injected failure")));
    EXPECT_EQ(applied.placements[0], std::make_pair(at("a"), at("a")));
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}}));
  }
  {
    SCOPED_TRACE("phase 2: another program takes a target meanwhile");
    const std::vector<RenamePair> apart{{at("a"), at("x")}, {at("b"), at("y")}};
    auto counting = std::make_shared<NumberedRenames>(local);
    // Renames 1 and 2 move a and b aside and 3 puts a at x. Just before 4 the stranger y appears,
    // so the real rename of b meets an occupied target.
    counting->before[4] = [this] {
      put("y");
      // An ok status lets the numbered rename go on to the real file system, where the clash
      // itself produces the error.
      return base::Status{};
    };
    const AppliedRenames applied = apply_rename_plan(apart, *counting);
    ASSERT_EQ(applied.errors.size(), 1u);
    EXPECT_THAT(applied.errors[0].message, ::testing::HasSubstr("cannot rename"));
    EXPECT_EQ(applied.errors[0].kind, base::ErrorKind::already_exists);
    EXPECT_EQ(applied.placements[0], std::make_pair(at("a"), at("a")));
    EXPECT_EQ(applied.placements[1], std::make_pair(at("b"), at("b")));
    // The stranger's y keeps its content: the rollback neither overwrites nor removes it.
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"y", "y"}}));
  }
}

TEST_F(ApplyRenamePlanTest, AFailedSecondRollbackPassLeavesTheItemWhereItsErrorSays) {
  put("a");
  put("b");
  const std::vector<RenamePair> plan{{at("a"), at("x")}, {at("b"), at("y")}};
  auto counting = std::make_shared<NumberedRenames>(local);
  // 1, 2: phase 1; 3: a's temporary to x; 4: b's temporary to y fails; 5: x aside fails; 6: x back fails.
  counting->before = {{4, injected}, {5, injected}, {6, injected}};
  const AppliedRenames applied = apply_rename_plan(plan, *counting);
  using ::testing::Field;
  // One error for each failed rename, in order: the cause, the failed step aside in the rollback,
  // and the failed return, which also says where the item now is.
  EXPECT_THAT(applied.errors,
              ::testing::ElementsAre(Field(&base::Error::message, "injected failure"),
                                     Field(&base::Error::message, "Rollback: injected failure"),
                                     Field(&base::Error::message,
                                           "Recovery pending at " + at("x") + ": injected failure")));
  // The placement tells the true position: a's content is at x, although the plan as a whole
  // failed. Only b returned to its old name.
  EXPECT_EQ(applied.placements[0], std::make_pair(at("a"), at("x")));
  EXPECT_EQ(applied.placements[1], std::make_pair(at("b"), at("b")));
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"b", "b"}, {"x", "a"}}));
}

TEST_F(ApplyRenamePlanTest, LinksAreRenamedInTheFolderTheyAreListedIn) {
  testing_support::TempDir elsewhere;
  elsewhere.write("target/inside", "x");
  // One link leads to a folder elsewhere and one to nothing. Renaming must act on the link itself,
  // so following it would fail for the second and touch the wrong folder for the first.
  fs::create_symlink(elsewhere.path() / "target", dir.path() / "link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const AppliedRenames applied =
      apply_rename_plan({{at("link"), at("link2")}, {at("dangling"), at("dangling2")}}, *local);
  EXPECT_THAT(applied.errors, ::testing::IsEmpty());
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{
                          {"dangling2", "->" + at("gone")}, {"link2", "->" + (elsewhere.path() / "target").string()}}));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "target" / "inside"));
}

}  // namespace
}  // namespace batch
