// The Recycle Bin location over a private home trash (and a folder standing for a volume's top): its
// listing with deletion times and distinct names (told apart by folder, then by deletion time), one item's
// description, restore, delete and emptying, and trash folders planted to lead it astray.
#include "localfs/recycle_bin.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "trash_fixture.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::IsOk;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

/// 2024-05-01 14:03:09 two hours east of UTC.
constexpr std::int64_t kMayFirst = 1714564989;

class RecycleBin : public testing::TrashFixture {
 protected:
  RecycleBin() { fs::create_directories(volume_top()); }

  std::string volume_top() const { return path("volume"); }

  /// The Recycle Bin over the home trash and the per-volume trash of `volume_top()`.
  LocalRecycleBinFs bin() const {
    TrashPlaces places;
    places.config = config_;
    places.topdirs = [top = volume_top()] { return std::vector<std::string>{top}; };
    return LocalRecycleBinFs(places);
  }

  /// Puts an item into the home trash as another tool would: `stored` under files/ and its record.
  std::string plant(const std::string& stored, const std::string& original, const std::string& date = "2024-05-01T14:03:09",
                    const std::string& content = "12345") {
    temp_.write("data/Trash/files/" + stored, content);
    return record(stored, original, date);
  }

  /// Writes only the record of an item whose files/ entry the test makes itself.
  std::string record(const std::string& stored, const std::string& original,
                     const std::string& date = "2024-05-01T14:03:09") {
    std::string record = "[Trash Info]\nPath=" + os::encode_trash_path(original) + "\n";
    if (!date.empty()) record += "DeletionDate=" + date + "\n";
    temp_.write("data/Trash/info/" + stored + ".trashinfo", record);
    return config_.home_trash + "/files/" + stored;
  }

  std::map<std::string, vfs::FileMeta> listing_by_name() {
    LocalRecycleBinFs recycle = bin();
    return TrashFixture::listing_by_name(recycle);
  }
};

TEST_F(RecycleBin, ListsEveryItemWithItsDeletionTimeAndADistinctName) {
  plant("a.txt", "/one/a.txt");
  plant("a_1.txt", "/two/a.txt");
  plant("a_2.txt", "/three/a.txt");
  plant("a_3.txt", "/three/a.txt");
  plant("A.txt", "/one/A.txt");
  plant("b.txt", "/one/b.txt", "");
  fs::last_write_time(config_.home_trash + "/info/b.txt.trashinfo",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))));
  temp_.write("data/Trash/files/dir/x", "");
  temp_.write("data/Trash/files/dir/y/z", "");
  temp_.write("data/Trash/files/dir/w", "");
  record("dir", "/one/dir");
  fs::create_directory_symlink("/some/where", config_.home_trash + "/files/link");
  temp_.write("data/Trash/info/link.trashinfo", "[Trash Info]\nPath=/one/link\n");
  // Left out: a record without its item, an item without a record, a malformed record.
  temp_.write("data/Trash/info/lost.trashinfo", "[Trash Info]\nPath=/one/lost\n");
  temp_.write("data/Trash/files/stray", "");
  temp_.write("data/Trash/files/bad", "");
  temp_.write("data/Trash/info/bad.trashinfo", "[Trash Info]\nPath=/one/bad\nPath=/one/bad\n");

  std::map<std::string, vfs::FileMeta> by_name = listing_by_name();
  std::vector<std::string> names;
  for (const auto& [name, entry] : by_name) names.push_back(name);
  ASSERT_EQ(names.size(), 8u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "A.txt");
  EXPECT_EQ(names[1], "a.txt (from /one)");
  // Deleted from one folder in the same second: the digest of the id is the last resort.
  EXPECT_THAT(names[2], MatchesRegex("a\\.txt \\(from /three, deleted 2024-05-01 14:03:09\\) \\[[0-9a-f]{12}\\]"));
  EXPECT_THAT(names[3], MatchesRegex("a\\.txt \\(from /three, deleted 2024-05-01 14:03:09\\) \\[[0-9a-f]{12}\\]"));
  EXPECT_EQ(names[4], "a.txt (from /two)");
  EXPECT_EQ(names[5], "b.txt");
  EXPECT_EQ(names[6], "dir");
  EXPECT_EQ(names[7], "link");

  const vfs::FileMeta& a = by_name["a.txt (from /one)"];
  EXPECT_EQ(a.path, vfs::recycle_item_path(config_.home_trash + "/files/a.txt"));
  EXPECT_EQ(a.modified, kMayFirst * 1000);
  EXPECT_EQ(a.size, 5u);
  EXPECT_FALSE(a.is_dir);
  EXPECT_EQ(a.child_count, std::nullopt);
  EXPECT_EQ(a.mode, std::nullopt);
  EXPECT_EQ(by_name["b.txt"].modified, 1'700'000'000'000) << "no date: the record's modification time";
  EXPECT_TRUE(by_name["dir"].is_dir);
  EXPECT_EQ(by_name["dir"].size, 0u);
  EXPECT_EQ(by_name["dir"].child_count, 3u);
  EXPECT_FALSE(by_name["link"].is_dir) << "a trashed link is never followed";
  EXPECT_FALSE(by_name["link"].is_symlink);
  EXPECT_EQ(by_name["link"].size, std::string("/some/where").size());

  // "recycle-bin://" and "recycle-bin:///" both reach "/"; nothing lies inside an item.
  EXPECT_THAT(bin().list_dir(a.path), FailsWith(base::ErrorKind::unsupported, "Restore this item to open or change it"));
  EXPECT_THAT(bin().list_dir(""), FailsWith(base::ErrorKind::unsupported, "Restore this item to open or change it"));
  EXPECT_THAT(bin().file_name(by_name[names[2]].path), ::testing::AnyOf(testing_support::HasValue(std::string("a_2.txt")),
                                                                        testing_support::HasValue(std::string("a_3.txt"))));
}

TEST_F(RecycleBin, ItemsOfOneNameAndFolderAreToldApartByWhenTheyWereDeleted) {
  plant("r.txt", "/one/r.txt", "2024-05-01T14:03:09");
  plant("r_1.txt", "/one/r.txt", "2024-05-01T14:03:10");
  plant("r_2.txt", "/one/r.txt", "2024-05-02T09:00:00");
  plant("r_3.txt", "/two/r.txt", "2024-05-01T14:03:09");
  // No date in the record: the record's own time tells it apart.
  plant("r_4.txt", "/one/r.txt", "");
  fs::last_write_time(config_.home_trash + "/info/r_4.txt.trashinfo",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kMayFirst + 3600))));
  std::map<std::string, vfs::FileMeta> by_name = listing_by_name();
  std::vector<std::string> names;
  for (const auto& [name, entry] : by_name) names.push_back(name);
  EXPECT_THAT(names, ::testing::ElementsAre("r.txt (from /one, deleted 2024-05-01 14:03:09)",
                                            "r.txt (from /one, deleted 2024-05-01 14:03:10)",
                                            "r.txt (from /one, deleted 2024-05-01 15:03:09)",
                                            "r.txt (from /one, deleted 2024-05-02 09:00:00)", "r.txt (from /two)"));
  EXPECT_EQ(by_name["r.txt (from /one, deleted 2024-05-01 14:03:10)"].path,
            vfs::recycle_item_path(config_.home_trash + "/files/r_1.txt"));
}

TEST_F(RecycleBin, AnEmptyOrMissingTrashListsAsAnEmptyFolder) {
  EXPECT_THAT(bin().list_dir("/"), testing_support::HasValue(std::vector<vfs::FileMeta>{}));
  fs::create_directories(config_.home_trash + "/files");
  fs::create_directories(config_.home_trash + "/info");
  EXPECT_THAT(bin().list_dir("/"), testing_support::HasValue(std::vector<vfs::FileMeta>{}));
  config_.home_trash = "/" + std::string(5000, 'x');
  auto failed = bin().list_dir("/");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message, ::testing::StartsWith("cannot read the Recycle Bin: /xxx"));
}

TEST_F(RecycleBin, DescribesOneItemByItsOwnName) {
  const std::string one = vfs::recycle_item_path(plant("a.txt", "/one/a.txt"));
  plant("a_1.txt", "/two/a.txt", "2024-05-02T14:03:09");
  temp_.write("data/Trash/files/dir/x", std::string(5000, 'x'));
  const std::string dir = vfs::recycle_item_path(record("dir", "/one/dir"));
  LocalRecycleBinFs recycle = bin();

  auto root = recycle.stat("/");
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(root->name, "Recycle Bin");
  EXPECT_TRUE(root->is_dir);
  // The trash last changed when its newest item went in.
  EXPECT_EQ(root->modified, (kMayFirst + 86400) * 1000);
  auto item = recycle.stat(one);
  ASSERT_THAT(item, IsOk());
  EXPECT_EQ(item->name, "a.txt");
  EXPECT_EQ(item->modified, kMayFirst * 1000);
  EXPECT_THAT(recycle.file_metadata(one), testing_support::HasValue(std::uint64_t{5}));
  EXPECT_EQ(recycle.walk(one, runtime::blocking_pool(), {}), (vfs::FolderSize{5, 1, 0, false}));
  // A folder item counts what it holds; the trash counts every item, its folders among its folders.
  EXPECT_EQ(recycle.walk(dir, runtime::blocking_pool(), {}), (vfs::FolderSize{5000, 1, 0, false}));
  EXPECT_EQ(recycle.walk("/", runtime::blocking_pool(), {}), (vfs::FolderSize{5010, 3, 1, false}));
  EXPECT_TRUE(recycle.exists("/"));
  EXPECT_TRUE(recycle.exists(one));

  ASSERT_THAT(recycle.delete_entry(one, vfs::FolderDelete::only_if_empty), IsOk());
  EXPECT_THAT(recycle.stat(one), FailsWith(base::ErrorKind::not_found, "No longer in the Recycle Bin"));
  EXPECT_FALSE(recycle.exists(one));
  EXPECT_EQ(recycle.walk(one, runtime::blocking_pool(), {}), vfs::FolderSize{});
  EXPECT_THAT(recycle.delete_entry(one, vfs::FolderDelete::with_contents),
              FailsWith(base::ErrorKind::not_found, "No longer in the Recycle Bin"));
  EXPECT_THAT(recycle.delete_entry("/", vfs::FolderDelete::with_contents),
              FailsWith(base::ErrorKind::not_found, "No longer in the Recycle Bin"));
  // A folder goes with everything in it, whatever the flag says.
  ASSERT_THAT(recycle.delete_entry(dir, vfs::FolderDelete::only_if_empty), IsOk());
  EXPECT_FALSE(fs::exists(config_.home_trash + "/files/dir"));
  EXPECT_FALSE(fs::exists(config_.home_trash + "/info/dir.trashinfo"));
}

TEST_F(RecycleBin, RestoresItemsToWhereTheyCameFrom) {
  for (const char* folder : {"one", "two"}) fs::create_directories(path(folder));
  const std::string a = vfs::recycle_item_path(plant("a.txt", path("one/a.txt"), "", "a"));
  const std::string b = vfs::recycle_item_path(plant("b.txt", path("one/b.txt"), "", "b"));
  const std::string twin = vfs::recycle_item_path(plant("b_1.txt", path("one/b.txt"), "", "b twin"));
  const std::string lost = vfs::recycle_item_path(plant("c.txt", path("gone/c.txt"), "", "c"));
  LocalRecycleBinFs recycle = bin();

  // Two items for one target: neither moves.
  EXPECT_THAT(recycle.restore_from_trash({a, b, twin}), FailsWith(base::ErrorKind::invalid_input));
  // A missing origin folder fails the whole request before anything moves.
  auto missing = recycle.restore_from_trash({a, lost});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "cannot restore: " + path("gone") + ": No such file or directory (os error 2)");
  // An occupied target: fails and keeps both items.
  temp_.write("one/b.txt", "taken");
  EXPECT_THAT(recycle.restore_from_trash({a, b}),
              FailsWith(base::ErrorKind::already_exists,
                        "cannot restore: " + path("one/b.txt") + ": an item of that name is already there; nothing was overwritten"));
  EXPECT_FALSE(fs::exists(path("one/a.txt")));
  EXPECT_EQ(listing_by_name().size(), 4u);

  // Paths of vanished items are passed over; a path given twice restores its item once.
  ASSERT_THAT(recycle.restore_from_trash({"/gone", a, a}), IsOk());
  EXPECT_EQ(testing_support::read_file(path("one/a.txt")), "a");
  EXPECT_EQ(listing_by_name().count("a.txt"), 0u);
  EXPECT_THAT(recycle.restore_from_trash({a}), IsOk());

  ASSERT_THAT(recycle.empty_trash(), IsOk());
  EXPECT_THAT(listing_by_name(), IsEmpty());
  EXPECT_THAT(recycle.empty_trash(), IsOk());
}

TEST_F(RecycleBin, PlantedTrashFoldersLeadNothingAstray) {
  const std::string uid = std::to_string(::getuid());
  // A .Trash-$uid that links to a trash elsewhere: not listed, not emptied.
  temp_.write("elsewhere/files/x", "precious");
  temp_.write("elsewhere/info/x.trashinfo", "[Trash Info]\nPath=x\n");
  fs::create_directory_symlink(path("elsewhere"), volume_top() + "/.Trash-" + uid);
  // A shared .Trash/$uid whose .Trash lacks the sticky bit: not listed.
  temp_.write("volume/.Trash/" + uid + "/files/y", "kept");
  temp_.write("volume/.Trash/" + uid + "/info/y.trashinfo", "[Trash Info]\nPath=y\n");
  // In the home trash: a record leading out of its place, and a trashed link to a folder.
  fs::create_directories(path("outside"));
  temp_.write("target/keep.txt", "kept");
  fs::create_directories(config_.home_trash + "/files");
  fs::create_directory_symlink(path("target"), config_.home_trash + "/files/link");
  temp_.write("data/Trash/info/link.trashinfo", "[Trash Info]\nPath=" + path("docs/link") + "\n");
  const std::string escape = vfs::recycle_item_path(plant("escape", path("docs/../outside/escape")));

  std::map<std::string, vfs::FileMeta> by_name = listing_by_name();
  ASSERT_EQ(by_name.size(), 2u);
  LocalRecycleBinFs recycle = bin();
  EXPECT_THAT(recycle.restore_from_trash({escape, by_name["link"].path}), FailsWith(base::ErrorKind::invalid_input));
  EXPECT_TRUE(fs::is_empty(path("outside")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("docs/link"))));

  ASSERT_THAT(recycle.empty_trash(), IsOk());
  EXPECT_THAT(listing_by_name(), IsEmpty());
  EXPECT_EQ(testing_support::read_file(path("target/keep.txt")), "kept");
  EXPECT_EQ(testing_support::read_file(path("elsewhere/files/x")), "precious");
  EXPECT_EQ(testing_support::read_file(path("volume/.Trash/" + uid + "/files/y")), "kept");
}

}  // namespace
}  // namespace localfs
