/*
 * Checks how `LocalFs` resolves, names, replaces and describes items, against real files in a
 * temporary folder. The fixture makes that folder the home folder for the length of a test, so `~`
 * has a known answer, and puts the old value back afterwards. Tests lay out files through `dir_`,
 * call `local_`, and compare the result or the error's kind and text with paths built on `root_`.
 * The replacement tests share two helpers, one reading the held original and one writing the new
 * content. A last test, outside the fixture, pins the fixed answers.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved answers have their links followed, so the root is made canonical too; a temporary
    // folder reached through a link would otherwise fail every comparison with `root_`.
    root_ = fs::canonical(dir_.path()).string();
    const char* home = std::getenv("HOME");
    // Copied before `setenv`, which may invalidate the pointer from `getenv`. An unset HOME leaves
    // the optional empty, which `TearDown` tells apart from a HOME set to an empty string.
    if (home != nullptr) saved_home_ = home;
    ::setenv("HOME", root_.c_str(), 1);
  }
  // The environment belongs to the whole process, so it is restored here, which also runs after a
  // failed ASSERT in the test body.
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  testing_support::TempDir dir_;
  std::string root_;
  std::optional<std::string> saved_home_;
  // Declared before `local_`, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  runtime::BlockingPool pool_{1};
  LocalFs local_{pool_};
};

TEST_F(Navigation, ResolveExpandsHomeAndFollowsLinks) {
  dir_.write("Documents/a.txt", "a");
  // The link's target is relative to the folder holding the link, not to the process's current
  // folder.
  fs::create_directory_symlink("Documents", root_ + "/docs_link");
  EXPECT_THAT(local_.resolve("~"), HasValue(root_));
  EXPECT_THAT(local_.home(), HasValue(root_));
  EXPECT_THAT(local_.resolve("~/Documents"), HasValue(root_ + "/Documents"));
  EXPECT_THAT(local_.resolve(root_ + "/docs_link/a.txt"), HasValue(root_ + "/Documents/a.txt"));
  EXPECT_THAT(local_.resolve(root_ + "/Documents/../Documents/./a.txt"), HasValue(root_ + "/Documents/a.txt"));
  EXPECT_THAT(local_.resolve("//usr"), HasValue(std::string("/usr")));
  // "~Documents" is an ordinary relative name, here a missing one.
  EXPECT_THAT(local_.resolve("~Documents"),
              FailsWith(ErrorKind::not_found, "cannot resolve ~Documents: No such file or directory (os error 2)"));
  EXPECT_THAT(local_.resolve(root_ + "/missing"), FailsWith(ErrorKind::not_found));
  // An empty path is an error and does not stand for the current folder.
  EXPECT_THAT(local_.resolve(""), FailsWith(ErrorKind::invalid_input, "cannot make an empty path absolute"));
}

TEST_F(Navigation, ARelativePathStartsAtTheCurrentFolder) {
  dir_.write("here/file", "12");
  fs::path saved = fs::current_path();
  fs::current_path(root_);
  EXPECT_THAT(local_.resolve("here"), HasValue(root_ + "/here"));
  auto meta = local_.stat("here/file");
  // The current folder is process-wide, so it goes back before the ASSERT, which would leave the
  // test at once on failure.
  fs::current_path(saved);
  ASSERT_THAT(meta, IsOk());
  EXPECT_EQ(meta->path, root_ + "/here/file");
}

TEST_F(Navigation, ParentsEndAtTheTop) {
  dir_.write("a/b/c", "x");
  EXPECT_THAT(local_.parent(root_ + "/a/b"), HasValue(std::optional<std::string>(root_ + "/a")));
  EXPECT_THAT(local_.parent("/usr"), HasValue(std::optional<std::string>("/")));
  // Having no parent is a success holding an empty optional; a missing path, below, is an error.
  EXPECT_THAT(local_.parent("/"), HasValue(std::optional<std::string>()));
  EXPECT_THAT(local_.parent(root_ + "/missing"), FailsWith(ErrorKind::not_found));
}

TEST_F(Navigation, ContainmentComparesExactComponents) {
  EXPECT_TRUE(local_.is_same_or_inside("/a/b", "/a"));
  EXPECT_TRUE(local_.is_same_or_inside("/a/", "/a"));
  EXPECT_FALSE(local_.is_same_or_inside("/A/b", "/a"));
  // "/ab" starts with the text "/a", but its one component "ab" is not "a", so a plain prefix
  // comparison would get this wrong.
  EXPECT_FALSE(local_.is_same_or_inside("/ab", "/a"));
  EXPECT_FALSE(local_.is_same_or_inside("/a", "/a/b"));
  EXPECT_THAT(local_.file_name("/a/b/"), HasValue(std::string("b")));
  EXPECT_THAT(local_.file_name("/"), FailsWith(ErrorKind::invalid_input));
  EXPECT_EQ(local_.display_name("/"), "/");
  EXPECT_EQ(local_.breadcrumbs("/a/b"), (std::vector<vfs::Crumb>{{"/", "/"}, {"a", "/a"}, {"b", "/a/b"}}));
  EXPECT_EQ(local_.breadcrumb_parent("/a/b"), "/a");
}

TEST_F(Navigation, FreeNamesFollowTheLinuxNameRule) {
  dir_.write("report.pdf", "1");
  dir_.write("report (copy).pdf", "2");
  dir_.write(".profile", "3");
  dir_.write("a.b.c", "4");
  // "report.pdf" and "report (copy).pdf" are both taken, so the number starts at 2.
  EXPECT_THAT(local_.free_name(root_, "report.pdf"), HasValue(std::string("report (copy 2).pdf")));
  // A leading dot starts no extension, so the suffix goes at the end; in "a.b.c" it goes before
  // the first dot that follows the stem.
  EXPECT_THAT(local_.free_name(root_, ".profile"), HasValue(std::string(".profile (copy)")));
  EXPECT_THAT(local_.free_name(root_, "a.b.c"), HasValue(std::string("a (copy).b.c")));
  EXPECT_THAT(local_.free_name(root_, "new"), HasValue(std::string("new")));
  // 250 bytes is a legal name, but " (copy)" adds 7, and 257 is over the limit of 255.
  std::string long_stem(250, 's');
  dir_.write(long_stem, "5");
  EXPECT_THAT(local_.free_name(root_, long_stem),
              FailsWith(ErrorKind::invalid_input, "The name is longer than 255 bytes"));
  EXPECT_THAT(local_.join(root_, ".."), FailsWith(ErrorKind::invalid_input, "The name is empty or reserved"));
  EXPECT_THAT(local_.join(root_, "a/b"), FailsWith(ErrorKind::invalid_input));
}

/// The whole content of a replacement's hold on the file it replaces.
std::string read_original(vfs::FileReplacement& replacement) {
  std::string bytes;
  char buffer[256];
  // Reads pieces of up to 256 bytes until a read gives none. A failed read also ends the loop, so
  // the result is then what was read so far.
  for (auto got = replacement.original().read(buffer, sizeof buffer); got && *got > 0;
       got = replacement.original().read(buffer, sizeof buffer)) {
    bytes.append(buffer, *got);
  }
  return bytes;
}

// Writes the bytes and shuts the content down, returning the first failure. The original stays in
// place until the caller calls `replace()`.
base::Status write_content(vfs::FileReplacement& replacement, std::string_view bytes) {
  auto wrote = replacement.content->write(bytes.data(), bytes.size());
  if (!wrote) return base::fail(wrote.error());
  return replacement.content->shutdown();
}

// A replacement holds the file's folder and the file from its start: it takes the file's mode, replaces
// it in one step, and acts in the folder it held when the folder's path has come to name another folder.
TEST_F(Navigation, AReplacementActsOnTheFileItHeld) {
  const std::string target = dir_.write("docs/doc.txt", "old").string();
  fs::permissions(target, fs::perms(0640));
  auto replacement = local_.replace_file(target);
  ASSERT_THAT(replacement, IsOk());
  EXPECT_EQ(read_original(**replacement), "old");
  // The folder is traded for a link to another holding a file of the same name.
  dir_.write("other/doc.txt", "other");
  // From here on `target` leads to "other/doc.txt", so a replacement that went by path again would
  // overwrite that file instead of the one now under "held".
  fs::rename(root_ + "/docs", root_ + "/held");
  fs::create_directory_symlink(root_ + "/other", root_ + "/docs");
  ASSERT_THAT(write_content(**replacement, "new"), IsOk());
  (*replacement)->content.reset();
  ASSERT_THAT((*replacement)->set_mode(0640), IsOk());
  ASSERT_THAT((*replacement)->replace(), IsOk());
  replacement->reset();
  EXPECT_EQ(testing_support::read_file(root_ + "/held/doc.txt"), "new");
  EXPECT_EQ(fs::status(root_ + "/held/doc.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(testing_support::read_file(root_ + "/other/doc.txt"), "other");
  // One entry means that no working file is left beside the replaced one.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/held"), fs::directory_iterator()), 1);
}

TEST_F(Navigation, AReplacementIsRefusedForWhatIsNoFileAndLeavesNothingWhenDropped) {
  dir_.write("doc.txt", "old");
  fs::create_symlink(root_ + "/doc.txt", root_ + "/link.txt");
  // The link itself is refused, though it points to a regular file.
  EXPECT_THAT(local_.replace_file(root_ + "/link.txt"),
              FailsWith(ErrorKind::other, root_ + "/link.txt was replaced by another item since it was opened"));
  EXPECT_THAT(local_.replace_file(root_ + "/missing.txt"), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(local_.replace_file(root_ + "/no/doc.txt"), FailsWith(ErrorKind::not_found));
  {
    // The inner scope drops the replacement with its content fully written but `replace()` never
    // called, so the old text must survive.
    auto replacement = local_.replace_file(root_ + "/doc.txt");
    ASSERT_THAT(replacement, IsOk());
    ASSERT_THAT(write_content(**replacement, "new"), IsOk());
  }
  EXPECT_EQ(testing_support::read_file(root_ + "/doc.txt"), "old");
  // The two entries are "doc.txt" and "link.txt"; a leftover of the dropped replacement would make
  // a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

TEST_F(Navigation, LinksSizesPermissionsAndDetails) {
  std::string file = dir_.write("file", "1234567").string();
  fs::create_symlink("file", root_ + "/relative_link");
  EXPECT_THAT(local_.read_link(root_ + "/relative_link"), HasValue(std::string("file")));
  EXPECT_THAT(local_.read_link(file),
              FailsWith(ErrorKind::invalid_input, "cannot read link " + file + ": Invalid argument (os error 22)"));
  // The size is the target's 7 bytes, so the link is followed here; the link's own text, "file",
  // has 4.
  EXPECT_THAT(local_.file_metadata(root_ + "/relative_link"), HasValue(std::uint64_t{7}));
  // The bits above the permission bits are the caller's; only the lowest 12 reach the file.
  EXPECT_THAT(local_.set_permissions(file, 0100640), IsOk());
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A link is refused and its target keeps its mode.
  EXPECT_THAT(local_.set_permissions(root_ + "/relative_link", 0777),
              FailsWith(ErrorKind::invalid_input,
                        "cannot change permissions of " + root_ + "/relative_link: it is a symbolic link"));
  // Still 0640: had the link been followed, the file would now have 0777.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_THAT(local_.set_permissions(root_ + "/missing", 0600),
              FailsWith(ErrorKind::not_found,
                        "cannot change permissions of " + root_ + "/missing: No such file or directory (os error 2)"));

  auto details = local_.details(file);
  ASSERT_THAT(details, IsOk());
  // A new file belongs to the user running the test, so the owner and group expected here hold
  // when that is root.
  EXPECT_EQ(details->owner, "root");
  EXPECT_EQ(details->group, "root");
  EXPECT_FALSE(details->link_target.has_value());
  EXPECT_TRUE(details->accessed.has_value());
  auto link_details = local_.details(root_ + "/relative_link");
  ASSERT_THAT(link_details, IsOk());
  // Details describe the link itself and give its target as stored, not resolved.
  EXPECT_EQ(link_details->link_target, "file");
  EXPECT_THAT(local_.details(root_ + "/missing"), FailsWith(ErrorKind::not_found));
}

TEST(LocalFsConstants, AnswerAsTheLocalDiskDoes) {
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  EXPECT_FALSE(local.writes_appear_on_shutdown());
  EXPECT_TRUE(local.path_is_known("/x"));
  EXPECT_FALSE(local.skip_in_walks("/x"));
  EXPECT_TRUE(local.can_create_symlinks("/x"));
  // `256ull << 20` is 268435456, and `~0ull` is the largest value its type holds.
  EXPECT_EQ(local.limits("/"), (vfs::LocationLimits{16, 8, 256ull << 20, ~0ull, 15, 0}));
  EXPECT_TRUE(local.capabilities("/").permissions);
}

}  // namespace
}  // namespace localfs
