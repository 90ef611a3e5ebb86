// The GIO device layer against gvfs's localtest:// backend, which goes through gvfsd as mtp:// does, on a
// private session bus of the test's own. Fails with a message where gvfsd-localtest is not installed.

#include "os/device_gio.h"

#include <gio/gio.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/private_gvfs.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace {

using namespace testing_support;
using base::ErrorKind;
namespace fs = std::filesystem;

class GioDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    gvfs_.emplace();
    if (gvfs_->failure()) GTEST_FAIL() << *gvfs_->failure();
    fs::create_directories(dir_.path() / "Storage");
    dir_.write("Storage/a.txt", "hello");
  }

  // The parsing name of a path below the test folder, reached through localtest://.
  std::string item(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& part : (dir_.path() / relative).lexically_normal()) {
      if (part != "/" && !part.empty()) names.push_back(part.string());
    }
    return os::device_parsing_name("localtest:///", names);
  }

  std::optional<PrivateGvfs> gvfs_;
  TempDir dir_;
  os::GioDeviceShell shell_;
};

base::Status run(os::DeviceShell& shell, const char* action, std::optional<std::string> source,
                 const std::string& target, std::shared_ptr<os::DeviceOperationState> state = nullptr) {
  return os::run_file_operation(shell, action, source, target,
                                state ? state : std::make_shared<os::DeviceOperationState>());
}

TEST_F(GioDevice, StatChildrenAndParent) {
  auto file = os::stat_item(shell_, item("Storage/a.txt"));
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->name, "a.txt");
  EXPECT_EQ(file->size, 5u);
  EXPECT_TRUE(file->modified);
  EXPECT_EQ(file->parsing_name, item("Storage/a.txt"));
  auto children = shell_.list_children(item("Storage"));
  ASSERT_THAT(children, IsOk());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].parsing_name, item("Storage/a.txt"));
  EXPECT_THAT(os::parent_parsing_name(shell_, item("Storage/a.txt")),
              HasValue(std::optional<std::string>(item("Storage"))));
  EXPECT_THAT(os::parent_parsing_name(shell_, os::device_parsing_name("localtest:///", {})),
              HasValue(std::optional<std::string>()));
  EXPECT_THAT(shell_.stat_item(item("Storage/gone")), FailsWith(ErrorKind::not_found));
  auto reader = shell_.open_stream(item("Storage/a.txt"));
  ASSERT_THAT(reader, IsOk());
  char buffer[16];
  EXPECT_THAT((*reader)->read(buffer, sizeof buffer), HasValue(std::size_t{5}));
}

TEST_F(GioDevice, MkdirRenameCopyAndDelete) {
  EXPECT_THAT(run(shell_, "mkdir", std::nullopt, item("Storage/New")), IsOk());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "Storage/New"));
  EXPECT_THAT(run(shell_, "mkdir", std::nullopt, item("Storage/New")), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(run(shell_, "rename", item("Storage/New"), item("Storage/Newer")), IsOk());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "Storage/Newer"));
  dir_.write("Storage/Newer/inner/b.txt", "b");
  EXPECT_THAT(run(shell_, "copy", item("Storage/a.txt"), item("Storage/Newer/c.txt")), IsOk());
  EXPECT_EQ(read_file(dir_.path() / "Storage/Newer/c.txt"), "hello");
  // Local files in and out.
  const std::string local = (dir_.path() / "local.txt").string();
  EXPECT_THAT(run(shell_, "copy", item("Storage/a.txt"), local), IsOk());
  EXPECT_EQ(read_file(local), "hello");
  // GIO's own copy refuses a taken target and writes nothing into it.
  dir_.write("other.txt", "other");
  EXPECT_THAT(run(shell_, "copy", (dir_.path() / "other.txt").string(), item("Storage/a.txt")),
              FailsWith(ErrorKind::already_exists, item("Storage/a.txt") + " already exists"));
  EXPECT_EQ(read_file(dir_.path() / "Storage/a.txt"), "hello");
  EXPECT_THAT(run(shell_, "delete", std::nullopt, item("Storage/Newer")), IsOk());
  EXPECT_FALSE(fs::exists(dir_.path() / "Storage/Newer"));
}

TEST_F(GioDevice, ACopyHoldsWhilePausedAndACancelLeavesNothing) {
  const std::string big((32 << 20), 'x');
  dir_.write("Storage/big.bin", big);
  auto flags = std::make_shared<std::pair<std::atomic<bool>, std::atomic<bool>>>(false, false);
  auto state = std::make_shared<os::DeviceOperationState>(os::ShellControl{flags, &flags->first, &flags->second});
  const fs::path target = dir_.path() / "Storage/copy.bin";
  auto copy = std::async(std::launch::async, [&] { return run(shell_, "copy", item("Storage/big.bin"), item("Storage/copy.bin"), state); });
  // Paused as soon as the copy has begun to write: it holds at its next progress callback.
  ASSERT_TRUE(eventually([&] {
    std::error_code ignored;
    return fs::file_size(target, ignored) > 0 && fs::file_size(target, ignored) != static_cast<std::uintmax_t>(-1);
  }));
  flags->first = true;
  EXPECT_NE(copy.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  flags->second = true;
  EXPECT_THAT(copy.get(), FailsWith(ErrorKind::cancelled, "Operation was cancelled"));
  EXPECT_FALSE(fs::exists(target));
}

// Workers reaching one device at once, as a copy's look-ups do. Each address resolved makes and drops GIO
// files of the device without a round trip to it, so the threads meet often; the stats and listings between
// go to gvfsd. All of it answers what is there, and nothing crashes.
TEST_F(GioDevice, SeveralThreadsReachOneDeviceAtOnce) {
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) dir_.write("Storage/f" + std::to_string(i), "x");
  std::vector<std::future<std::string>> workers;
  for (int t = 0; t < kThreads; ++t) {
    // Each answers its first wrong result, empty when there was none.
    workers.push_back(std::async(std::launch::async, [this, t]() -> std::string {
      const std::string name = "f" + std::to_string(t);
      const std::string file = item("Storage/" + name);
      for (int round = 0; round < 20'000; ++round) {
        auto uri = os::shell_item_uri(file);
        if (!uri || !uri->ends_with("/Storage/" + name)) return "the address of " + name;
        if (round % 1'000 != 0) continue;
        auto info = shell_.stat_item(file);
        if (!info || info->name != name || info->size != 1) return "the stat of " + name;
        auto children = shell_.list_children(item("Storage"));
        if (!children || children->size() != kThreads + 1) return "the listing beside " + name;
      }
      return "";
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), "");
}

TEST_F(GioDevice, ShellPathsBecomeAddressesThatReachTheSameItems) {
  dir_.write("Storage/a b%.txt", "odd name");
  auto uri = os::shell_item_uri(item("Storage/a b%.txt"));
  ASSERT_THAT(uri, IsOk());
  EXPECT_TRUE(uri->starts_with("localtest:///")) << *uri;
  EXPECT_TRUE(uri->ends_with("/Storage/a%20b%25.txt")) << *uri;
  GFile* file = g_file_new_for_uri(uri->c_str());
  char* bytes = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_load_contents(file, nullptr, &bytes, &length, nullptr, nullptr)) << *uri;
  EXPECT_EQ(std::string(bytes, length), "odd name");
  g_free(bytes);
  g_object_unref(file);

  EXPECT_THAT(os::shell_item_uri("/tmp/a b%.txt"), HasValue(std::string("file:///tmp/a%20b%25.txt")));
  EXPECT_THAT(os::shell_item_uri("a.txt"), FailsWith(ErrorKind::invalid_input, "Invalid portable-device location"));
  EXPECT_THAT(os::shell_item_uri(item("Storage") + "\\.."), FailsWith(ErrorKind::invalid_input));
}

TEST_F(GioDevice, DiscoveryFindsMountsOfTheDeviceSchemes) {
  auto run_here = [](std::function<void()> job) { job(); };
  const auto found = os::discover_devices(run_here, {"localtest"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].parsing_name, os::device_parsing_name("localtest:///", {}));
  EXPECT_TRUE(found[0].is_dir);
  // localtest:// is no portable device.
  EXPECT_TRUE(os::discover_devices(run_here).empty());
}

}  // namespace
