// Folder usage on the local disk beside `du -s -B1 -x` on the same tree: both count what each item takes
// on the disk (allocated blocks, so a sparse file counts what it holds), a file with several names once,
// a link as itself and never what it leads to, and nothing on another mount.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "analysis/usage.h"
#include "localfs/local_fs.h"
#include "support/command_output.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

namespace analysis {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

/// A file of `size` bytes that holds data only in one 64 KiB stretch in its middle.
void write_sparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  const std::string stretch(64 * 1024, 'y');
  ASSERT_EQ(::pwrite(fd, stretch.data(), stretch.size(), size / 2), static_cast<ssize_t>(stretch.size()));
  ::close(fd);
}

TEST(UsageOnDiskTest, TotalsEqualWhatDuCountsOnTheSameTree) {
  testing_support::TempDir temp;
  const fs::path root = temp.path() / "measured";
  for (int folder = 0; folder < 30; ++folder) {
    for (int file = 0; file < 40; ++file) {
      const fs::path folder_path = root / ("d" + std::to_string(folder)) / ("sub" + std::to_string(folder % 4));
      write_text(folder_path / ("f" + std::to_string(file)), static_cast<std::size_t>(folder * 131 + file * 4099));
    }
  }
  write_text(root / "linked" / "big", 3 << 20);
  fs::create_hard_link(root / "linked" / "big", root / "d1" / "big-again");
  fs::create_hard_link(root / "linked" / "big", root / "d7" / "sub3" / "big-once-more");
  write_sparse(root / "sparse", off_t{256} << 20);
  write_text(root / "empty", 0);
  write_text(temp.path() / "outside" / "huge", 8 << 20);
  fs::create_directory_symlink(temp.path() / "outside", root / "to-outside");
  fs::create_symlink(temp.path() / "outside" / "huge", root / "to-huge");
  // Another mount inside the tree, with a file of its own: neither side enters it.
  testing_support::ScopedMount mount((root / "mounted").string(), "tmpfs", "size=16m");
  ASSERT_TRUE(mount.ok()) << "mounting a RAM disk needs root";
  write_text(root / "mounted" / "inside", 4 << 20);

  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  const FolderUsage usage = folder_usage(pool, local, root.string(), 8, std::make_shared<vfs::OperationControl>(),
                                         std::nullopt, nullptr);
  int status = 0;
  const std::string du = testing_support::command_output("du -s -B1 -x '" + root.string() + "'", &status);
  ASSERT_EQ(status, 0) << du;
  EXPECT_EQ(usage.inventory.status, "complete");
  EXPECT_EQ(usage.root.bytes, std::stoull(du));

  // The three names of one file: counted once, under the name met first; the others show nothing.
  std::uint64_t big_names = 0;
  std::uint64_t big_bytes = 0;
  std::function<void(const UsageNode&)> visit = [&](const UsageNode& node) {
    if (!node.is_dir && (node.name == "big" || node.name == "big-again" || node.name == "big-once-more")) {
      ++big_names;
      big_bytes += node.bytes;
    }
    if (node.name == "to-outside" || node.name == "to-huge" || node.name == "mounted") {
      EXPECT_TRUE(node.children.empty()) << node.name;
      EXPECT_LT(node.bytes, 1u << 20) << node.name;
    }
    for (const UsageNode& child : node.children) visit(child);
  };
  visit(usage.root);
  EXPECT_EQ(big_names, 3u);
  EXPECT_GE(big_bytes, std::uint64_t{3} << 20);
  EXPECT_LT(big_bytes, std::uint64_t{4} << 20);
  // 30 x 40 files, the linked one's three names, the sparse, empty and two links.
  EXPECT_EQ(usage.inventory.files, 1200u + 3u + 4u);
}

}  // namespace
}  // namespace analysis
