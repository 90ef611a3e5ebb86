// The trash is the desktop's own: items trashed here are listed, restored and emptied by trash-cli, and
// items trashed by trash-cli are listed, restored and emptied here, in the home trash and in the trash of a
// second volume. trash-cli runs with the test's private HOME, XDG_DATA_HOME and TZ.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "os/mounts.h"
#include "support/matchers.h"
#include "trash_fixture.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;
using ::testing::HasSubstr;

class TrashInterop : public testing::TrashFixture {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/trash-put")) GTEST_FAIL() << "trash-cli is not installed (scripts/packages.txt)";
    if (!mount_second_volume()) GTEST_FAIL() << why_not_;
  }

  /// Runs a trash-cli command (fixed text: the test's own paths hold no quotes) with the private
  /// environment; gives its standard output.
  std::string run(const std::string& command, const std::string& input = "") const {
    const std::string line = "printf '" + input + "' | env -i PATH=/usr/bin:/bin HOME='" + temp_.str() +
                             "' XDG_DATA_HOME='" + temp_.str() + "/data' TZ=PLV-2 " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return "cannot run " + command;
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
    return out;
  }

  /// Any trash folder of this user on a mount other than the test's own volume: trash-empty would empty it.
  std::vector<std::string> foreign_trash_folders() const {
    std::vector<std::string> found;
    const std::string uid = std::to_string(config_.uid);
    for (const os::MountEntry& mount : os::read_mounts()) {
      if (mount.mount_point == volume_) continue;
      for (const std::string& folder : {mount.mount_point + "/.Trash-" + uid, mount.mount_point + "/.Trash/" + uid}) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(folder, error))) found.push_back(folder);
      }
    }
    return found;
  }

  /// "YYYY-MM-DD hh:mm:ss" of `seconds` in the test's zone, as trash-list prints it.
  static std::string listed_time(std::int64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
  }

  std::map<std::string, vfs::FileMeta> bin_listing() const {
    LocalRecycleBinFs bin(places());
    return listing_by_name(bin);
  }
};

TEST_F(TrashInterop, ItemsTrashedHereAreTrashCliItems) {
  temp_.write("docs/a b%.txt", "home item");
  temp_.write("volume/d/f.txt", "volume item");
  LocalFs local(runtime::blocking_pool(), services());
  ASSERT_THAT(local.trash({path("docs/a b%.txt"), volume_ + "/d/f.txt"}), IsOk());

  // trash-list prints the original paths (per-volume ones joined to the mount point) and the dates.
  const std::string listed = run("trash-list");
  auto items = os::list_trash(config_, {volume_});
  ASSERT_THAT(items, IsOk());
  ASSERT_EQ(items->size(), 2u);
  for (const os::TrashedItem& item : *items) {
    EXPECT_THAT(listed, HasSubstr(listed_time(item.deleted) + " " + item.origin_folder + "/" + item.name + "\n"));
  }

  // trash-restore puts back the one item below the folder it is given.
  const std::string restored = run("trash-restore '" + path("docs") + "'", "0\\n");
  EXPECT_EQ(testing_support::read_file(path("docs/a b%.txt")), "home item") << restored;

  const std::vector<std::string> foreign = foreign_trash_folders();
  if (!foreign.empty()) GTEST_SKIP() << "trash-empty would also empty " << foreign.front();
  run("trash-empty");
  EXPECT_FALSE(fs::exists(volume_ + "/d/f.txt"));
  EXPECT_TRUE(fs::is_empty(volume_ + "/.Trash-0/files"));
  EXPECT_TRUE(bin_listing().empty());
}

TEST_F(TrashInterop, TrashCliItemsAreRecycleBinItems) {
  temp_.write("docs/one/a.txt", "a one");
  temp_.write("docs/two/a.txt", "a two");
  temp_.write("docs/b.txt", "b");
  temp_.write("volume/d/f.txt", "volume item");
  temp_.write("volume/d/g.txt", "volume item g");
  const std::string output =
      run("trash-put '" + path("docs/one/a.txt") + "' '" + path("docs/two/a.txt") + "' '" + path("docs/b.txt") + "' '" +
          volume_ + "/d/f.txt' '" + volume_ + "/d/g.txt'");
  ASSERT_TRUE(fs::exists(volume_ + "/.Trash-0/files/f.txt")) << output;
  EXPECT_THAT(testing_support::read_file(volume_ + "/.Trash-0/info/f.txt.trashinfo"), HasSubstr("\nPath=d/f.txt\n"));

  std::map<std::string, vfs::FileMeta> by_name = bin_listing();
  std::vector<std::string> names;
  for (const auto& [name, entry] : by_name) names.push_back(name);
  EXPECT_THAT(names, ::testing::ElementsAre("a.txt (from " + path("docs/one") + ")", "a.txt (from " + path("docs/two") + ")",
                                            "b.txt", "f.txt", "g.txt"));
  EXPECT_EQ(by_name["f.txt"].size, std::string("volume item").size());

  // Restored through the Recycle Bin location, through a recovery record, and emptied.
  LocalRecycleBinFs bin(places());
  ASSERT_THAT(bin.restore_from_trash({by_name["f.txt"].path, by_name["a.txt (from " + path("docs/one") + ")"].path}), IsOk());
  EXPECT_EQ(testing_support::read_file(volume_ + "/d/f.txt"), "volume item");
  EXPECT_EQ(testing_support::read_file(path("docs/one/a.txt")), "a one");

  LocalFs local(runtime::blocking_pool(), services());
  auto items = os::list_trash(config_, {volume_});
  ASSERT_THAT(items, IsOk());
  for (const os::TrashedItem& item : *items) {
    if (item.name != "g.txt") continue;
    vfs::TrashRecovery record{volume_ + "/d/g.txt", vfs::RecycleItem{item.id, item.name, item.origin_folder, item.deleted}};
    ASSERT_THAT(local.restore_trashed(record), IsOk());
  }
  EXPECT_EQ(testing_support::read_file(volume_ + "/d/g.txt"), "volume item g");

  ASSERT_THAT(local.empty_trash(), IsOk());
  EXPECT_TRUE(bin_listing().empty());
  EXPECT_THAT(run("trash-list"), ::testing::Not(HasSubstr(temp_.str())));
}

}  // namespace
}  // namespace localfs
