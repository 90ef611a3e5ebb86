// Cloud-file labels and the pin walk against a fake provider over real folders: the label rule as a table,
// the 100,000-item limit, links left out of the walk, unpinning an online-only file. This desktop's own
// provider makes nothing a placeholder.
#include "os/cloud_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace os {
namespace {

namespace fs = std::filesystem;

/// Every item below `root` is a placeholder with the attributes given for it (none by default), and what
/// the walk asks of it is recorded in order.
class FakeProvider final : public CloudProvider {
 public:
  explicit FakeProvider(std::string root) : root_(std::move(root)) {}

  std::optional<PlaceholderInfo> placeholder(const std::string& path) override {
    if (!path.starts_with(root_) || fs::is_symlink(path) || plain.contains(path)) return std::nullopt;
    auto found = attributes.find(path);
    return PlaceholderInfo{found == attributes.end() ? 0u : found->second, kPlaceholderStatePlaceholder};
  }
  base::Status set_pin_state(const std::string& path, PinState state) override {
    pins.emplace_back(path, state);
    return {};
  }
  base::Status hydrate(const std::string& path) override {
    hydrated.push_back(path);
    return {};
  }
  base::Status dehydrate(const std::string& path) override {
    dehydrated.push_back(path);
    return {};
  }

  std::map<std::string, std::uint32_t> attributes;
  std::set<std::string> plain;  ///< items below the root that are no placeholders
  std::vector<std::pair<std::string, PinState>> pins;
  std::vector<std::string> hydrated;
  std::vector<std::string> dehydrated;

 private:
  std::string root_;
};

void make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int index = 0; index < count; ++index) {
    const int fd = ::open((folder / ("f" + std::to_string(index))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

TEST(CloudLabelTest, TheFirstRuleThatHoldsNamesTheState) {
  struct Case {
    std::uint32_t attributes;
    std::uint32_t state;
    std::string_view label;
  };
  const Case cases[] = {
      {kAttributeOffline, 1, "Available online"},
      {kAttributeRecallOnOpen, 1 | kPlaceholderStateInSync, "Available online"},
      // Recalled on access and pinned: the online-only attributes win.
      {kAttributeRecallOnDataAccess | kAttributePinned, 1, "Available online"},
      {kAttributePinned, 1 | kPlaceholderStateInSync, "Always available on this device"},
      {0, 1 | kPlaceholderStateInSync, "Available on this device"},
      // Hydrated, neither pinned nor in sync.
      {0, 1, "Sync pending"},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(cloud_state_label({each.attributes, each.state}), each.label) << each.attributes << " " << each.state;
  }
}

TEST(CloudLabelTest, OnlyPlaceholdersHaveAState) {
  testing_support::TempDir dir;
  dir.write("a.txt", "a");
  FakeProvider fake(dir.str());
  fake.attributes[dir.str() + "/a.txt"] = kAttributePinned;
  EXPECT_EQ(cloud_file_state(fake, dir.str() + "/a.txt"), "Always available on this device");
  EXPECT_EQ(cloud_file_state(fake, "/elsewhere"), std::nullopt);

  // This desktop: no item is a placeholder, and nothing can be pinned.
  NoCloudProvider none;
  EXPECT_EQ(cloud_file_state(none, dir.str() + "/a.txt"), std::nullopt);
  auto refused = apply_cloud_pin(none, {dir.str() + "/a.txt", dir.str()}, "pin");
  ASSERT_FALSE(refused);
  // The last target is taken first.
  EXPECT_EQ(refused.error().message, dir.str() + " is not a cloud placeholder");
  EXPECT_EQ(resolve_shell_link(dir.str() + "/a.txt"), std::nullopt);
  EXPECT_FALSE(network_shortcut_place(dir.str() + "/Office.LNK").has_value());
}

TEST(CloudPinTest, AHundredThousandItemsPinAndOneMoreStopsAfterThem) {
  testing_support::TempDir dir;
  // The folder and 99,999 files: 100,000 items.
  make_files(dir.path() / "synced", 99'999);
  FakeProvider fake(dir.str());
  ASSERT_TRUE(apply_cloud_pin(fake, {dir.str() + "/synced"}, "pin"));
  EXPECT_EQ(fake.pins.size(), 100'000u);
  EXPECT_EQ(fake.hydrated.size(), 99'999u);

  make_files(dir.path() / "synced", 100'000);
  fake.pins.clear();
  auto over = apply_cloud_pin(fake, {dir.str() + "/synced"}, "pin");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Cloud operation exceeds 100,000 entries; select a smaller folder");
  // Nothing is undone: the first 100,000 keep their state.
  EXPECT_EQ(fake.pins.size(), 100'000u);
}

TEST(CloudPinTest, TheWalkIsDepthFirstAndNeverTakesALink) {
  testing_support::TempDir dir;
  dir.write("synced/inner/deep.txt", "d");
  dir.write("synced/top.txt", "t");
  dir.write("other/secret.txt", "s");
  fs::create_directory_symlink(dir.path() / "other", dir.path() / "synced/junction");
  fs::create_symlink(dir.path() / "other/secret.txt", dir.path() / "synced/link.txt");
  dir.write("last.txt", "l");
  FakeProvider fake(dir.str());
  ASSERT_TRUE(apply_cloud_pin(fake, {dir.str() + "/synced", dir.str() + "/last.txt"}, "pin"));
  std::vector<std::string> pinned;
  for (const auto& [path, state] : fake.pins) {
    EXPECT_EQ(state, PinState::pinned);
    pinned.push_back(path.substr(dir.str().size()));
  }
  // The last target first; the folder's whole tree before anything else; links neither counted nor entered.
  ASSERT_EQ(pinned.size(), 5u);
  EXPECT_EQ(pinned[0], "/last.txt");
  EXPECT_EQ(pinned[1], "/synced");
  EXPECT_EQ(std::set<std::string>(pinned.begin() + 2, pinned.end()),
            (std::set<std::string>{"/synced/inner", "/synced/inner/deep.txt", "/synced/top.txt"}));
  for (const std::string& path : fake.hydrated) EXPECT_EQ(path.find("other"), std::string::npos) << path;

  // A link given as a target has no state of its own.
  auto link = apply_cloud_pin(fake, {dir.str() + "/synced/junction"}, "pin");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, dir.str() + "/synced/junction is not a cloud placeholder");
}

TEST(CloudPinTest, UnpinningFreesOnlyContentsThatAreStillLocal) {
  testing_support::TempDir dir;
  dir.write("synced/local.txt", "l");
  dir.write("synced/online.txt", "o");
  dir.write("offline/inside.txt", "i");
  FakeProvider fake(dir.str());
  fake.attributes[dir.str() + "/synced/online.txt"] = kAttributeRecallOnDataAccess;
  // An online-only folder is not listed when unpinned.
  fake.attributes[dir.str() + "/offline"] = kAttributeOffline;
  ASSERT_TRUE(apply_cloud_pin(fake, {dir.str() + "/synced", dir.str() + "/offline"}, "unpin"));
  EXPECT_EQ(fake.dehydrated, std::vector<std::string>{dir.str() + "/synced/local.txt"});
  EXPECT_TRUE(fake.hydrated.empty());
  std::set<std::string> unpinned;
  for (const auto& [path, state] : fake.pins) {
    EXPECT_EQ(state, PinState::unpinned);
    unpinned.insert(path);
  }
  EXPECT_EQ(unpinned, (std::set<std::string>{dir.str() + "/synced", dir.str() + "/synced/local.txt",
                                             dir.str() + "/synced/online.txt", dir.str() + "/offline"}));

  // A file inside the folder that is no placeholder stops the walk.
  fake.plain.insert(dir.str() + "/synced/local.txt");
  auto stopped = apply_cloud_pin(fake, {dir.str() + "/synced"}, "pin");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, dir.str() + "/synced/local.txt is not a cloud placeholder");
}

}  // namespace
}  // namespace os
