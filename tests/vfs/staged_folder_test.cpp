/*
 * Tests the guard around publishing a staged file into a folder, using a location in memory. A
 * check accepts a real folder and remembers it; confirm, called later, passes only while that same
 * folder is still at the path. The checked folder is also what remove_staged takes when it clears
 * a staged file away.
 */
#include "vfs/staged_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs_testing/mem_fs.h"

namespace vfs {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::IsOk;

TEST(StagedFolderTest, OnlyAFolderThatIsNoLinkIsCheckedAndItMustStaySo) {
  vfs_testing::MemFs memory;
  memory.put_folder("/out");
  memory.put_folder("/outside");
  memory.put_file("/file", "x");
  ASSERT_THAT(memory.create_symlink("/outside", "/alias"), IsOk());
  EXPECT_THAT(StagedFolder::check(memory, "/file"),
              FailsWith(ErrorKind::invalid_input, "Cannot write into /file: it is not a folder"));
  // The link leads to a real folder and is still refused: the item itself is judged, not its
  // target.
  EXPECT_THAT(StagedFolder::check(memory, "/alias"), FailsWith(ErrorKind::invalid_input));
  EXPECT_THAT(StagedFolder::check(memory, "/gone"), FailsWith(ErrorKind::not_found));

  auto checked = StagedFolder::check(memory, "/out");
  ASSERT_THAT(checked, IsOk());
  EXPECT_EQ(checked->path(), "/out");
  EXPECT_THAT(checked->confirm(memory), IsOk());
  // The folder traded for a link: the staged write may not be published there.
  ASSERT_THAT(memory.rename("/out", "/kept"), IsOk());
  // /out again leads to a folder, so only looking at the item itself reveals the trade.
  ASSERT_THAT(memory.create_symlink("/outside", "/out"), IsOk());
  EXPECT_THAT(checked->confirm(memory),
              FailsWith(ErrorKind::other, "Cannot publish into /out: the folder was traded for another item"));
}

TEST(StagedFolderTest, RemovingAStagedFileSucceedsOnceItIsGone) {
  vfs_testing::MemFs memory;
  memory.put_file("/out/.staged", "partial");
  auto checked = StagedFolder::check(memory, "/out");
  ASSERT_THAT(checked, IsOk());
  EXPECT_THAT(remove_staged(memory, *checked, "/out/.staged"), IsOk());
  EXPECT_FALSE(memory.exists("/out/.staged"));
  // A clean-up may therefore run twice.
  EXPECT_THAT(remove_staged(memory, *checked, "/out/.staged"), IsOk()) << "nothing there is no failure";
}

}  // namespace
}  // namespace vfs
