// The local tree writer that a copy from another location writes through: what it refuses when it opens,
// that nothing is ever written through a folder of the copy traded for a link, and that a file alone takes
// its name only when it is free.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "runtime/pool.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs/tree_writer.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::IsOk;
using testing_support::TempDir;
using testing_support::read_file;

constexpr const char* kHidden = ".plovik-tree-writer-test";

// Lists one level only and includes dotted names, so a leftover build folder shows up in the
// comparisons below.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Members are built in declaration order, so pool has to stay ahead of local, which takes it, and
// temp exists before the constructor body creates the two folders. The links made by the tests
// lead to "outside", so an entry found there was written through a link.
class LocalTreeWriterTest : public ::testing::Test {
 protected:
  LocalTreeWriterTest() {
    fs::create_directories(temp.path() / "into");
    fs::create_directories(temp.path() / "outside");
  }

  // With hidden set, the build root is kHidden beside the target; without it, the build root is
  // the target itself.
  base::Result<std::unique_ptr<vfs::TreeWriter>> open(const std::string& target, bool hidden) {
    return local.open_tree_writer(vfs::TreeWriterRequest{
        target, "local://", hidden ? std::optional<std::string>(kHidden) : std::nullopt});
  }

  std::string into() const { return temp.str() + "/into"; }

  runtime::ElasticPool pool;
  TempDir temp;
  LocalFs local{pool};
};

TEST_F(LocalTreeWriterTest, RefusesATakenTargetAndAFolderReachedThroughALink) {
  temp.write("into/taken", "old");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "link");
  EXPECT_THAT(open(into() + "/taken", true),
              FailsWith(ErrorKind::already_exists, "local://" + into() + "/taken already exists"));
  // The error names the linked parent folder, not the requested "copy" below it.
  EXPECT_THAT(open(temp.str() + "/link/copy", true),
              FailsWith(ErrorKind::invalid_input,
                        "local://" + temp.str() + "/link was replaced by a link since it was shown"));
  EXPECT_EQ(read_file(temp.path() / "into" / "taken"), "old");
  // Comparing the whole set also shows that a refused open leaves no kHidden entry behind.
  EXPECT_EQ(names_in(temp.path() / "into"), std::set<std::string>{"taken"});
  EXPECT_TRUE(fs::is_empty(temp.path() / "outside"));
}

/// One write of the copy after a folder it created was traded for a link to an outside folder.
struct TradedCase {
  const char* name;
  // root is a parameter because the build root is asked of the writer, which is opened anew for
  // each case.
  std::function<base::Status(vfs::TreeWriter& writer, const std::string& root)> write;
};

TEST_F(LocalTreeWriterTest, NothingIsWrittenThroughAFolderTradedForALink) {
  const TradedCase cases[] = {
      {"a file",
       [](vfs::TreeWriter& writer, const std::string& root) -> base::Status {
         // The refusal has to come from prepare_file itself, before create() is ever called. Only
         // the error is kept, so that this case fits the Status the table expects.
         auto file = writer.prepare_file(root + "/sub/f.txt");
         if (!file) return base::fail(file.error());
         return {};
       }},
      {"a folder",
       [](vfs::TreeWriter& writer, const std::string& root) { return writer.create_folder(root + "/sub/deeper"); }},
      {"a link",
       [](vfs::TreeWriter& writer, const std::string& root) { return writer.create_link("x", root + "/sub/l"); }},
      {"its finish", [](vfs::TreeWriter& writer, const std::string& root) {
         return writer.finish_folder(root + "/sub", 0755, 1'000'000'000'000);
       }},
      {"the publication", [](vfs::TreeWriter& writer, const std::string&) { return writer.publish(); }},
  };
  // Every round opens the same target and build name, so the cleanup at its end is also the setup
  // of the next one.
  for (const TradedCase& one : cases) {
    SCOPED_TRACE(one.name);
    auto writer = open(into() + "/copy", true);
    ASSERT_THAT(writer, IsOk());
    const std::string root = (*writer)->build_root();
    EXPECT_EQ(root, into() + "/" + kHidden);
    ASSERT_THAT((*writer)->create_folder(root), IsOk());
    ASSERT_THAT((*writer)->create_folder(root + "/sub"), IsOk());
    // The created folder is moved, not deleted: it still exists elsewhere, and only its old name
    // now leads to "outside".
    fs::rename(root + "/sub", temp.path() / "moved");
    fs::create_directory_symlink(temp.path() / "outside", root + "/sub");

    const base::Status written = one.write(**writer, root);
    ASSERT_FALSE(written);
    // The path is reported under the final name: "into/.plovik-tree-writer-test/sub" appears as
    // "into/copy/sub". All the cases expect this same text, even publish, which is given no path.
    EXPECT_EQ(written.error().message,
              "cannot write local://" + into() + "/copy/sub: it was replaced by another item since it was listed");
    EXPECT_TRUE(fs::is_empty(temp.path() / "outside"));
    ASSERT_THAT((*writer)->remove_output(root), IsOk());
    EXPECT_TRUE(fs::is_empty(temp.path() / "into")) << "only what the copy created goes, the link unfollowed";
    // is_empty throws when the folder is missing, so this also fails if the cleanup removed the
    // link's destination itself.
    EXPECT_TRUE(fs::is_empty(temp.path() / "outside"));
    fs::remove_all(temp.path() / "moved");
  }
}

TEST_F(LocalTreeWriterTest, AFileAloneTakesItsNameOnlyWhenFreeAndLeavesNothingElse) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken meanwhile" : "free");
    const std::string target = into() + "/file.txt";
    auto writer = open(target, false);
    ASSERT_THAT(writer, IsOk());
    EXPECT_EQ((*writer)->build_root(), target);
    auto file = (*writer)->prepare_file(target);
    ASSERT_THAT(file, IsOk());
    auto bytes = (*file)->create();
    ASSERT_THAT(bytes, IsOk());
    ASSERT_THAT(bytes->stream->write("hello", 5), IsOk());
    ASSERT_THAT(bytes->stream->shutdown(), IsOk());
    EXPECT_THAT((*file)->stored_size(), testing_support::HasValue(std::uint64_t{5}));
    EXPECT_EQ(names_in(temp.path() / "into").count("file.txt"), 0u) << "nothing under the name before the commit";
    // The name is taken after open and prepare_file have succeeded, so the refusal can only come
    // from commit.
    if (taken) temp.write("into/file.txt", "theirs");

    const base::Status committed = (*file)->commit(04755, 1'000'000'000'000);
    if (taken) {
      EXPECT_THAT(committed, FailsWith(ErrorKind::already_exists, "local://" + target + " already exists"));
      // A failed commit still needs discard; the name check after the branches then finds only the
      // other file.
      ASSERT_THAT((*file)->discard(), IsOk());
      EXPECT_EQ(read_file(target), "theirs");
    } else {
      ASSERT_THAT(committed, IsOk());
      EXPECT_EQ(read_file(target), "hello");
      auto written = local.stat(target);
      ASSERT_THAT(written, IsOk());
      // 04755 was asked for and 0755 is expected, so the 04000 bit is dropped. A missing mode
      // counts as 0 and fails here.
      EXPECT_EQ(written->mode.value_or(0) & 07777, 0755u) << "set-user-ID is never carried";
      EXPECT_EQ(written->modified, 1'000'000'000'000);
    }
    EXPECT_EQ(names_in(temp.path() / "into"), std::set<std::string>{"file.txt"});
    // Frees the name for the next round, whose open would otherwise refuse the target as taken.
    fs::remove(target);
  }
}

}  // namespace
}  // namespace localfs
