#include "operations/undo.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

/// Trash everywhere except below "/server".
class TrashingFs final : public vfs_testing::MemoryBackedFs {
 public:
  vfs::Capabilities capabilities(const std::string& path) const override {
    vfs::Capabilities capabilities = memory->capabilities(path);
    capabilities.trash = !path.starts_with("/server");
    return capabilities;
  }
};

TEST(CaptureCreatedTest, OneCreatedGroupPerCapturablePathInOrder) {
  auto location = std::make_shared<TrashingFs>();
  location->memory->put_file("/out/b.zip", "zip");
  location->memory->put_file("/out/d/inner.txt", "x");
  location->memory->put_file("/server/c.zip", "zip");
  runtime::ElasticPool pool;
  std::vector<UndoGroup> groups =
      capture_created(location, {"/out/d", "/server/c.zip", "/out/missing", "/out/b.zip"}, pool);
  ASSERT_EQ(groups.size(), 2u);
  std::vector<std::string> paths;
  for (const UndoGroup& group : groups) {
    ASSERT_EQ(group.size(), 1u);
    const auto* created = group.front().get<UndoEntry::Created>();
    ASSERT_NE(created, nullptr);
    paths.push_back(created->path);
    auto fresh = capture_entry(location, created->path, pool);
    ASSERT_THAT(fresh, testing_support::IsOk());
    EXPECT_EQ(created->snapshot, *fresh);
  }
  EXPECT_THAT(paths, testing::ElementsAre("/out/d", "/out/b.zip"));
  EXPECT_TRUE(capture_created(location, {}, pool).empty());
}

}  // namespace
}  // namespace operations
