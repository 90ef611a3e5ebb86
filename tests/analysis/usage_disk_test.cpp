// Folder usage on the local disk beside `du -s -B1 -x` on the same tree: both count what each item takes
// on the disk (allocated blocks, so a sparse file counts what it holds), a file with several names once,
// a link as itself and never what it leads to, and nothing on another mount.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "analysis/usage.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "support/command_output.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "vfs/forwarding_fs.h"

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

/// The local disk through a wrapper that keeps its listings but not its walk below a root: a walk through it
/// lists every folder by path, each row with its path as the listing made it.
class UsageByPath final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;
};

/// `node` with `prefix` put before its path and every path below it.
UsageNode prefixed(UsageNode node, const std::string& prefix) {
  node.path = prefix + node.path;
  for (UsageNode& child : node.children) child = prefixed(std::move(child), prefix);
  return node;
}

const UsageNode* find_node(const UsageNode& node, const std::string& path) {
  if (node.path == path) return &node;
  for (const UsageNode& child : node.children) {
    if (const UsageNode* found = find_node(child, path)) return found;
  }
  return nullptr;
}

// The walk below the root lists rows by their names and makes paths only for what it keeps: its answer is,
// node for node and path for path, the one of a walk whose every row carries its path, on the disk and
// through the router (a folder cut to its 200 largest files, names not valid UTF-8 on the way, links to a
// folder, to a file and to nothing, a link with a second name, a file with three names).
TEST(UsageOnDiskTest, TheWalkBelowTheRootAnswersAsTheListingByPath) {
  testing_support::TempDir temp;
  const fs::path root = temp.path() / "measured";
  for (int file = 0; file < 450; ++file) write_text(root / "many" / ("f" + std::to_string(file)), file * 97);
  write_text(root / "a" / "b" / "c" / "deep", 70'000);
  write_text(root / "a" / ".hidden", 5'000);
  write_text(root / "odd-\xff-name" / "inside", 9'000);
  write_text(root / "odd-\xff-name" / "sub\xfe" / "further", 12'000);
  write_text(root / "linked" / "big", 300'000);
  fs::create_hard_link(root / "linked" / "big", root / "a" / "big-again");
  fs::create_hard_link(root / "linked" / "big", root / "many" / "big-once-more");
  fs::create_directory_symlink(root / "a", root / "to-a");
  // A target long enough to take a block of its own, so that its second name asks for a key.
  std::string long_target = (root / "a").string();
  for (int step = 0; step < 100; ++step) long_target += "/.";
  fs::create_directory_symlink(long_target, root / "long-link");
  fs::create_hard_link(root / "long-link", root / "a" / "long-link-again");
  fs::create_symlink("linked/big", root / "to-big");
  fs::create_symlink("nowhere", root / "dangling");

  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  router::RouterParts parts;
  parts.local = local;
  auto routed = std::make_shared<router::Router>(std::move(parts));
  const auto measure = [&](const std::shared_ptr<vfs::Vfs>& location, const std::string& path) {
    // One listing at a time: equal-sized siblings and the name a shared file counts under come in the
    // order of the listings, the same on every side.
    return folder_usage(pool, location, path, 1, std::make_shared<vfs::OperationControl>(), std::nullopt, nullptr);
  };
  const FolderUsage by_path = measure(std::make_shared<UsageByPath>(local), root.string());
  ASSERT_EQ(by_path.inventory.status, "complete");
  const std::string inside = root.string() + "/odd-\xff-name/inside";
  const UsageNode* found = find_node(by_path.root, inside);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "inside");
  ASSERT_NE(find_node(by_path.root, root.string() + "/odd-\xff-name/sub\xfe/further"), nullptr);
  ASSERT_NE(find_node(by_path.root, root.string() + "/many/f449"), nullptr);
  EXPECT_EQ(find_node(by_path.root, root.string() + "/many/f0"), nullptr);

  ASSERT_NE(local->open_walk(root.string()), nullptr);
  const auto counts = [](const Inventory& inventory) {
    return std::tie(inventory.status, inventory.errors, inventory.bytes, inventory.files, inventory.dirs);
  };
  const FolderUsage below = measure(local, root.string());
  EXPECT_EQ(counts(below.inventory), counts(by_path.inventory));
  EXPECT_EQ(below.root, by_path.root);
  const FolderUsage routed_usage = measure(routed, "local://" + root.string());
  EXPECT_EQ(counts(routed_usage.inventory), counts(by_path.inventory));
  EXPECT_EQ(routed_usage.root, prefixed(by_path.root, "local://"));
}

}  // namespace
}  // namespace analysis
