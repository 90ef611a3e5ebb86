/*
 * Checks how finished moves are turned into undo records, using a file system that holds only the
 * new paths.
 */
#include "operations/undo.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

TEST(CaptureTransferredTest, OneMovedGroupPerCapturableTargetInOrder) {
  auto memory = std::make_shared<vfs_testing::MemFs>();
  memory->put_file("/new/a.txt", "a");
  memory->put_file("/new/d/inner", "x");
  runtime::ElasticPool pool;
  std::vector<UndoGroup> groups =
      capture_transferred(memory, {{"/old/d", "/new/d"}, {"/old/gone", "/new/gone"}, {"/old/a.txt", "/new/a.txt"}}, pool);
  // Three moves give two groups: nothing exists at /new/gone, so that move is left out without
  // stopping the ones after it.
  ASSERT_EQ(groups.size(), 2u);
  const auto* folder = groups[0].at(0).get<UndoEntry::Moved>();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->destination, "/new/d");
  EXPECT_EQ(folder->origin, "/old/d");
  ASSERT_TRUE(folder->snapshot.tree.has_value());
  // The folder's tree holds its one item, "inner", and does not count the folder itself.
  EXPECT_EQ(folder->snapshot.tree->size(), 1u);
  const auto* file = groups[1].at(0).get<UndoEntry::Moved>();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->destination, "/new/a.txt");
  EXPECT_EQ(file->origin, "/old/a.txt");
  EXPECT_EQ(file->snapshot.meta.size, 1u);
  EXPECT_EQ(groups[1].size(), 1u);
}

}  // namespace
}  // namespace operations
