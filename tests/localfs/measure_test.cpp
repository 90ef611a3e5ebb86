/*
 * Checks the measuring of whole folder trees: bytes, files, folders and whether the count is
 * partial. Where the tree allows it, the expected numbers come from running find on the same tree,
 * so the two must agree on what counts as a file. The last tests cancel a walk through a stop
 * token, before it starts and while it is held inside a listing.
 */
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "localfs/local_fs.h"
#include "localfs/local_fs_internal.h"
#include "support/read_gate.h"
#include "support/temp_dir.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using localfs_testing::command_output;

// Reading stops at the first text that is not a number, and empty text gives 0. For example,
// "10\n5\n" gives 15.
std::uint64_t sum_of_lines(const std::string& text) {
  std::istringstream lines(text);
  std::uint64_t sum = 0;
  std::uint64_t value = 0;
  while (lines >> value) sum += value;
  return sum;
}

std::uint64_t line_count(const std::string& text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// The pool is declared before local_, which is built from it; members are initialized in this
// order and destroyed in reverse.
class TreeMeasure : public ::testing::Test {
 protected:
  runtime::BlockingPool pool_{1};
  LocalFs local_{pool_};
  testing_support::TempDir dir_;
};

TEST_F(TreeMeasure, EqualsWhatFindCounts) {
  std::string root = dir_.str();
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 5; ++b) {
      std::string folder = "d" + std::to_string(a) + "/e" + std::to_string(b);
      // Gives 420 files with sizes from 0 to 1146 bytes, which makes a skipped or doubled file
      // likely to show in the sum.
      for (int f = 0; f < 7; ++f) dir_.write(folder + "/f" + std::to_string(f), std::string(a * 100 + b * 10 + f, 'x'));
    }
  }
  dir_.write(".hidden/.file", "hidden");
  fs::create_directory(root + "/empty");
  std::string quoted = "'" + root + "'";
  std::string files_only = command_output("find " + quoted + " -mindepth 1 -type f -printf '%s\\n'");
  vfs::FolderSize plain = local_.walk(root, pool_, {});
  EXPECT_EQ(plain.bytes, sum_of_lines(files_only));
  EXPECT_EQ(plain.files, line_count(files_only));

  // Links, FIFOs and hard links count as files of their own size; links are never followed.
  fs::create_directory_symlink("d1", root + "/loop_up");
  fs::create_symlink("d0/e0/f3", root + "/file_link");
  // The 3 bytes of this file now count twice, once for each name, because find prints a line for
  // both.
  fs::create_hard_link(root + "/d0/e0/f3", root + "/hard");
  localfs_testing::make_fifo(root + "/fifo");
  std::string sizes = command_output("find " + quoted + " -xdev -mindepth 1 ! -type d -printf '%s\\n'");
  std::string folders = command_output("find " + quoted + " -xdev -mindepth 1 -type d");
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    vfs::FolderSize size = detail::measure_tree(root, {}, threads);
    EXPECT_EQ(size.bytes, sum_of_lines(sizes));
    EXPECT_EQ(size.files, line_count(sizes));
    EXPECT_EQ(size.dirs, line_count(folders));
    EXPECT_FALSE(size.partial);
  }
}

TEST_F(TreeMeasure, RootsThatAreNotFolders) {
  std::string root = dir_.str();
  dir_.write("file", "12345");
  fs::create_directory_symlink(".", root + "/link_to_folder");
  EXPECT_EQ(local_.walk(root + "/file", pool_, {}), (vfs::FolderSize{5, 1, 0, false}));
  // The link counts as one file of 1 byte, the length of its target ".", and the folder behind it
  // is not measured.
  EXPECT_EQ(local_.walk(root + "/link_to_folder", pool_, {}), (vfs::FolderSize{1, 1, 0, false}));
  // A missing root gives the same zeros as an empty folder and is not marked partial.
  EXPECT_EQ(local_.walk(root + "/missing", pool_, {}), (vfs::FolderSize{0, 0, 0, false}));
  testing_support::TempDir empty;
  EXPECT_EQ(local_.walk(empty.str(), pool_, {}), (vfs::FolderSize{0, 0, 0, false}));
}

TEST_F(TreeMeasure, DoesNotEnterAnotherFileSystem) {
  // /dev/shm is a mount point of its own (tmpfs) below /dev; measuring /dev must count it without entering.
  if (!fs::is_directory("/dev/shm")) GTEST_FAIL() << "no /dev/shm here";
  dir_.write("x", "y");
  std::string marker = "/dev/shm/plovik-measure-" + std::to_string(::getpid());
  {
    // The stream closes at the end of this block, so the whole 1 MiB is written before the walk
    // starts.
    std::ofstream out(marker);
    out << std::string(1 << 20, 'z');
  }
  std::string expected = command_output("find /dev -xdev -mindepth 1 ! -type d -printf '%s\\n'");
  vfs::FolderSize size = local_.walk("/dev", pool_, {});
  fs::remove(marker);
  EXPECT_LT(size.bytes, std::uint64_t{1} << 20);
  EXPECT_EQ(size.files, line_count(expected));
}

TEST_F(TreeMeasure, ACancelBeforeTheStartCountsNothing) {
  dir_.write("a/b", "12");
  std::stop_source stop;
  stop.request_stop();
  vfs::FolderSize size = local_.walk(dir_.str(), pool_, stop.get_token());
  EXPECT_EQ(size.files, 0u);
  EXPECT_TRUE(size.partial);
  // A root that is itself a file is still counted in full after a cancel, and the result is not
  // partial.
  EXPECT_EQ(local_.walk(dir_.str() + "/a/b", pool_, stop.get_token()), (vfs::FolderSize{2, 1, 0, false}));
}

TEST_F(TreeMeasure, ACancelIsSeenBeforeTheRestOfTheTree) {
  for (const char* folder : {"held", "other"}) {
    for (int f = 0; f < 200; ++f) dir_.write(std::string(folder) + "/f" + std::to_string(f), "x");
  }
  // The walk stops inside the listing of "held" until the cancel is made.
  testing_support::ReadGate gate(dir_.str() + "/held");
  if (!gate.ok()) GTEST_FAIL() << "holding a read needs root";
  std::stop_source stop;
  vfs::FolderSize size;
  // The walk blocks at the gate, so it needs its own thread; size may be read only after the join.
  std::thread measuring([&] { size = local_.walk(dir_.str(), pool_, stop.get_token()); });
  // Not an ASSERT: returning here would destroy a thread that is still joinable, which ends the
  // whole program.
  EXPECT_TRUE(gate.wait_for_read()) << "the walk never listed the folder";
  // The stop must be requested before the gate opens, or the walk could finish all 400 files
  // first.
  stop.request_stop();
  gate.open();
  measuring.join();
  EXPECT_TRUE(size.partial);
  EXPECT_LT(size.files, 400u) << "the walk went on after the cancel";
}

}  // namespace
}  // namespace localfs
