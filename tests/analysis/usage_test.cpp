#include "analysis/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <tuple>
#include <utility>

#include "vfs/forwarding_fs.h"
#include "vfs_testing/mem_fs.h"

namespace analysis {
namespace {

/// Holds the listing of one folder until the test opens the gate, and fails the listing of another.
class GatedFs final : public vfs::ForwardingFs {
 public:
  GatedFs(std::shared_ptr<vfs::Vfs> inner, std::string gated, std::string failing)
      : vfs::ForwardingFs(std::move(inner)), gated_(std::move(gated)), failing_(std::move(failing)) {}

  base::Result<vfs::UsageListing> list_dir_with_usage(const std::string& path) override {
    if (path == failing_) return base::fail("cannot read " + path);
    if (path == gated_) gate_.wait();
    return vfs::ForwardingFs::list_dir_with_usage(path);
  }
  void open() { opener_.set_value(); }

 private:
  std::string gated_;
  std::string failing_;
  std::promise<void> opener_;
  std::shared_future<void> gate_ = opener_.get_future().share();
};

class UsageTest : public ::testing::Test {
 protected:
  FolderUsage measure(std::shared_ptr<vfs::Vfs> location, const UsageProgressSink& progress = nullptr) {
    return folder_usage(pool, location, "/r", 4, control, 1234, progress);
  }
  static std::size_t count_nodes(const UsageNode& node) {
    std::size_t count = node.children.size();
    for (const UsageNode& child : node.children) count += count_nodes(child);
    return count;
  }

  runtime::ElasticPool pool;
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<vfs::OperationControl> control = std::make_shared<vfs::OperationControl>();
};

TEST_F(UsageTest, FoldsAFolderOfManyFilesTo200) {
  for (int index = 0; index < 450; ++index) memory->put_file("/r/f" + std::to_string(index), std::string(index, 'x'));
  std::atomic<int> messages{0};
  const auto started = std::chrono::steady_clock::now();
  const FolderUsage usage = measure(memory, [&messages](const UsageProgress&) { ++messages; });
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(usage.root.children.size(), 200u);
  EXPECT_EQ(usage.root.folded, 250u);
  EXPECT_EQ(usage.root.items, 450u);
  EXPECT_EQ(usage.root.bytes, 449u * 450u / 2u);
  EXPECT_EQ(usage.root.children.front().bytes, 449u);
  EXPECT_EQ(usage.root.children.back().bytes, 250u);
  EXPECT_EQ(usage.inventory.files, 450u);
  EXPECT_EQ(usage.inventory.status, "complete");
  // A walk that ended before the first progress interval sent none. On a busy machine the walk can take
  // longer, and then progress is due: the claim holds only for a walk that was short.
  if (took < kUsageProgressInterval) {
    EXPECT_EQ(messages.load(), 0);
  }

  base::JsonWriter json;
  serialize_usage_progress(json, UsageProgress{"/r", 1, 2, 3, std::nullopt});
  EXPECT_EQ(json.text(), R"({"current":"/r","folders":1,"files":2,"bytes":3,"expected":null})");
}

TEST_F(UsageTest, FoldersCarryTheirSubtreesAndLinksAreLeaves) {
  memory->put_file("/r/a/b/deep", "12345");
  memory->put_file("/r/a/one", "1");
  memory->put_file("/r/top", "123");
  memory->put_folder("/elsewhere/big");
  memory->put_file("/elsewhere/big/file", std::string(1000, 'x'));
  ASSERT_TRUE(memory->create_symlink("/elsewhere", "/r/link").has_value());
  const FolderUsage usage = measure(memory);
  ASSERT_EQ(usage.root.children.size(), 3u);
  const auto named_a = std::find_if(usage.root.children.begin(), usage.root.children.end(),
                                    [](const UsageNode& child) { return child.name == "a"; });
  ASSERT_NE(named_a, usage.root.children.end());
  const UsageNode& a = *named_a;
  EXPECT_TRUE(a.is_dir);
  EXPECT_EQ(a.bytes, 6u);
  EXPECT_EQ(a.items, 3u);  // one, b, and deep inside b
  EXPECT_EQ(usage.root.items, 6u);
  EXPECT_EQ(usage.inventory.dirs, 2u);
  EXPECT_EQ(usage.inventory.files, 4u);
  bool link_seen = false;
  for (const UsageNode& child : usage.root.children) {
    if (child.name != "link") continue;
    link_seen = true;
    EXPECT_FALSE(child.is_dir);
    EXPECT_TRUE(child.children.empty());
  }
  EXPECT_TRUE(link_seen);
}

// However many workers share the walk, and however their folders are handed in (a worker hands in every 64
// folders, and passes folders on while the walk has room for more workers), the answer is the one of a walk
// by a single worker: every folder's usage lands in its own parent, node for node.
TEST_F(UsageTest, AnyNumberOfWorkersAnswersAsOne) {
  int size = 0;
  for (int top = 0; top < 7; ++top) {
    for (int middle = 0; middle < 6; ++middle) {
      for (int low = 0; low < 8; ++low) {
        const std::string folder =
            "/r/t" + std::to_string(top) + "/m" + std::to_string(middle) + "/l" + std::to_string(low);
        for (int file = 0; file < 3; ++file) {
          const auto bytes = static_cast<std::size_t>(++size % 97);
          memory->put_file(folder + "/f" + std::to_string(file), std::string(bytes, 'x'));
        }
      }
      memory->put_file("/r/t" + std::to_string(top) + "/m" + std::to_string(middle) + "/beside", std::string(5, 'y'));
    }
  }
  const auto walk = [&](std::uint64_t workers) {
    return folder_usage(pool, memory, "/r", workers, std::make_shared<vfs::OperationControl>(), std::nullopt, nullptr);
  };
  const FolderUsage alone = walk(1);
  ASSERT_EQ(alone.inventory.status, "complete");
  EXPECT_EQ(alone.inventory.files, 7u * 6u * (8u * 3u + 1u));
  EXPECT_EQ(alone.root.items, 7u * (1u + 6u * (1u + 8u * (1u + 3u) + 1u)));
  const auto counts = [](const Inventory& inventory) {
    return std::tie(inventory.status, inventory.errors, inventory.bytes, inventory.files, inventory.dirs);
  };
  for (const std::uint64_t workers : {2u, 4u, 24u}) {
    const FolderUsage shared = walk(workers);
    EXPECT_EQ(counts(shared.inventory), counts(alone.inventory)) << workers << " workers";
    EXPECT_EQ(shared.root, alone.root) << workers << " workers";
  }
}

TEST_F(UsageTest, KeepsAbout20000NodesBelowTheRoot) {
  for (int folder = 0; folder < 125; ++folder) {
    for (int file = 0; file < 200; ++file) {
      memory->put_file("/r/d" + std::to_string(folder) + "/f" + std::to_string(file),
                       std::string(static_cast<std::size_t>(file % 7 + folder % 3), 'x'));
    }
  }
  const FolderUsage usage = measure(memory);
  EXPECT_LE(count_nodes(usage.root), 20'000u);
  EXPECT_GT(count_nodes(usage.root), 19'000u);
  EXPECT_EQ(usage.root.children.size(), 125u);
  EXPECT_EQ(usage.root.items, 25'125u);
  std::uint64_t folded = 0;
  for (const UsageNode& child : usage.root.children) folded += child.folded;
  EXPECT_EQ(folded + count_nodes(usage.root) - 125u, 25'000u);
}

TEST_F(UsageTest, CapKeepsTheLargestAndTheRootsChildren) {
  UsageNode root{"r", "/r", true, 0, 0, {}, 0};
  root.children.push_back(UsageNode{"small", "/r/small", true, 1, 0, {{"x", "/r/small/x", false, 1, 0, {}, 0}}, 0});
  root.children.push_back(UsageNode{"big", "/r/big", true, 10, 0,
                                    {{"y", "/r/big/y", false, 9, 0, {}, 0}, {"z", "/r/big/z", false, 1, 0, {}, 0}}, 0});
  cap_usage_tree(root, 3);
  EXPECT_EQ(root.children.size(), 2u);
  EXPECT_TRUE(root.children[0].children.empty());
  EXPECT_EQ(root.children[0].folded, 1u);
  ASSERT_EQ(root.children[1].children.size(), 1u);
  EXPECT_EQ(root.children[1].children[0].name, "y");
  EXPECT_EQ(root.children[1].folded, 1u);
}

// Progress goes out while a listing is held, with the control's figures and the expected total; a failed
// folder makes the walk partial while its siblings are measured.
TEST_F(UsageTest, SendsProgressWhileAListingIsSlow) {
  memory->put_file("/r/slow/x", "x");
  memory->put_file("/r/broken/y", "y");
  memory->put_file("/r/fine/z", "zz");
  auto gated = std::make_shared<GatedFs>(memory, "/r/slow", "/r/broken");
  std::vector<UsageProgress> sent;
  bool opened = false;
  const FolderUsage usage = measure(gated, [&](const UsageProgress& progress) {
    sent.push_back(progress);
    // Held until a message counts a measured folder; should none ever come, 400 messages (a minute) end it.
    if (!opened && (progress.folders >= 1 || sent.size() >= 400)) {
      opened = true;
      gated->open();
    }
  });
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].expected, 1234u);
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const UsageProgress& one) { return one.folders >= 1; }));
  EXPECT_EQ(usage.inventory.status, "partial");
  EXPECT_EQ(usage.inventory.errors, std::vector<std::string>{"cannot read /r/broken"});
  EXPECT_EQ(usage.root.bytes, 3u);
}

TEST_F(UsageTest, ACancelAnswersTheTreeSoFar) {
  memory->put_file("/r/slow/x", "x");
  memory->put_file("/r/top", "abc");
  auto gated = std::make_shared<GatedFs>(memory, "/r/slow", "");
  std::promise<FolderUsage> answer;
  std::thread walk([&] { answer.set_value(measure(gated)); });
  control->cancel();
  const FolderUsage usage = answer.get_future().get();
  walk.join();
  gated->open();
  EXPECT_EQ(usage.inventory.status, "cancelled");
}

}  // namespace
}  // namespace analysis
