/*
 * Tests the copying of data files from two older folders, one for config and one for data, into
 * the current data folder. Each test lays out files under a temporary root, runs
 * copy_older_data_files and looks at what the destination then holds. A file already there wins
 * over an older one, and a failed copy leaves nothing half-written.
 */
#include "store/older_files.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::IsOk;
using testing_support::read_file;
using testing_support::TempDir;

class OlderFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the destination is made here, so a test that does not call write_older runs without the
    // usual sources.
    fs::create_directories(data());
    older = {(dir.path() / "config/com.plovik.app").string(), (dir.path() / "share/com.plovik.app").string()};
  }
  std::string data() const { return (dir.path() / "config/plovik").string(); }
  void write_older() {
    dir.write("config/com.plovik.app/bookmarks.json", "[\"/home\"]");
    dir.write("share/com.plovik.app/jumps.json", "{\"jumps\":[]}");
    // The length is needed because the content begins with a zero byte: built from the pointer
    // alone, the string would be empty.
    dir.write("share/com.plovik.app/db.zo", std::string("\0\1\2zo", 5));
  }
  std::vector<std::string> names_in_data() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data())) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  OlderFolders older;
};

TEST_F(OlderFilesTest, CopiesOnceAndNeverOverwrites) {
  write_older();
  ASSERT_THAT(copy_older_data_files(data(), older), IsOk());
  EXPECT_EQ(read_file(data() + "/bookmarks.json"), "[\"/home\"]");
  EXPECT_EQ(read_file(data() + "/jumps.json"), "{\"jumps\":[]}");
  EXPECT_EQ(read_file(data() + "/db.zo"), std::string("\0\1\2zo", 5));
  // The source must still be there: files are copied, not moved.
  EXPECT_EQ(read_file(older.data + "/jumps.json"), "{\"jumps\":[]}");

  // A later start finds the copies and leaves them, whatever the older folders hold now.
  dir.write("share/com.plovik.app/jumps.json", "newer");
  dir.write(fs::path(data()).lexically_relative(dir.path()).string() + "/jumps.json", "mine");
  ASSERT_THAT(copy_older_data_files(data(), older), IsOk());
  EXPECT_EQ(read_file(data() + "/jumps.json"), "mine");
}

TEST_F(OlderFilesTest, BookmarksTakenIntoTheSettingsNeverComeBack) {
  write_older();
  // The marker is empty, so its presence alone stops the bookmarks copy, while jumps.json still
  // arrives.
  dir.write("config/plovik/bookmarks.json.migrated", "");
  ASSERT_THAT(copy_older_data_files(data(), older), IsOk());
  EXPECT_FALSE(fs::exists(data() + "/bookmarks.json"));
  EXPECT_TRUE(fs::exists(data() + "/jumps.json"));
}

TEST_F(OlderFilesTest, MissingSourcesAndTheSamePathAreSkipped) {
  ASSERT_THAT(copy_older_data_files(data(), older), IsOk());
  EXPECT_TRUE(names_in_data().empty());

  dir.write("config/plovik/jumps.json", "own");
  // The added "/." spells the destination folder another way, so jumps.json is source and
  // destination at once and must keep its content.
  ASSERT_THAT(copy_older_data_files(data(), {older.config, data() + "/."}), IsOk());
  EXPECT_EQ(read_file(data() + "/jumps.json"), "own");
}

TEST_F(OlderFilesTest, ADanglingLinkAtTheDestinationIsLeftAlone) {
  write_older();
  // An existence check that follows the link would report nothing here, and writing through it
  // would create "nowhere".
  fs::create_symlink(dir.path() / "nowhere", data() + "/jumps.json");
  ASSERT_THAT(copy_older_data_files(data(), older), IsOk());
  EXPECT_TRUE(fs::is_symlink(data() + "/jumps.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST_F(OlderFilesTest, AnUnreadableSourceStopsWithItsNameAndLeavesNoPartFile) {
  dir.write("config/com.plovik.app/bookmarks.json", "[]");
  // A folder in the file's place cannot be read as a file even by root, which permission bits
  // would not ensure.
  fs::create_directories(older.data + "/db.zo");
  EXPECT_THAT(copy_older_data_files(data(), older),
              FailsWith(base::ErrorKind::other, "cannot migrate " + older.data + "/db.zo: Is a directory"));
  // The bookmarks copied before the failure stay; the exact list would also show a leftover
  // partial file.
  EXPECT_EQ(names_in_data(), std::vector<std::string>{"bookmarks.json"});
}

}  // namespace
}  // namespace store
