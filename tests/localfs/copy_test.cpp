// The local copy, move, delete, create and streams on real trees: a rich fixture copied to the same file
// system and to a RAM file system must match its source exactly; refusals leave nothing; a changing source,
// pause, resume and cancel behave; moves across volumes remove only what they copied; deletes never follow
// links or enter mounts. Second volumes are tmpfs and ramfs mounts made for the test (root only).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "localfs/local_fs.h"
#include "os/copy_engine.h"
#include "support/matchers.h"
#include "support/read_gate.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "vfs/operation_control.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using localfs_testing::command_output;
using localfs_testing::set_modified;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::FailsWith;
using testing_support::IsOk;

// 64 MiB, large enough that a copy takes more than one chunk and can be stopped partway.
constexpr std::size_t kLargeFile = 64u << 20;

// Sets the attribute on the item itself, even when it is a link. A failed assertion returns from
// this helper alone, and the calling test runs on with the failure recorded.
void set_attribute(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << path;
}

/// The `user.*` attributes of an item, links not followed.
std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> result;
  char names[4096];
  ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  // The list is a run of names that each end in NUL, so every step skips one name and its
  // terminator. For user.note and user.tag the size is 19 and the offsets are 0 and 10; the next,
  // 19, ends the loop. An error gives -1, which skips the loop and leaves the map empty.
  for (ssize_t at = 0; size > 0 && at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    std::string name(names + at);
    // Attributes in other namespaces can be set by the system and may differ between file systems,
    // so they would spoil the comparison.
    if (!name.starts_with("user.")) continue;
    char value[4096];
    ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    result[name] = std::string(value, length > 0 ? static_cast<std::size_t>(length) : 0);
  }
  return result;
}

// Two trees are compared by comparing maps of these, so any field added here becomes part of what
// a copy must preserve.
struct ItemFacts {
  unsigned mode;
  long long seconds;
  long nanoseconds;
  std::map<std::string, std::string> attributes;
  std::string link_target;
  friend bool operator==(const ItemFacts&, const ItemFacts&) = default;
};

/// Every item below `root` by relative path: mode, modification time (not for links, whose own times are
/// not copied), attributes and link target.
std::map<std::string, ItemFacts> facts_of(const std::string& root) {
  std::map<std::string, ItemFacts> facts;
  // The iterator does not go through links to folders by default, so a link counts as one item and
  // its target's content is not listed again.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat st;
    ::lstat(path.c_str(), &st);
    // The times start at zero and stay so for links, which makes them equal on both sides whatever
    // the links' real times are.
    ItemFacts item{st.st_mode, 0, 0, attributes_of(path), {}};
    if (S_ISLNK(st.st_mode)) {
      item.link_target = fs::read_symlink(it->path()).string();
    } else {
      item.seconds = st.st_mtim.tv_sec;
      item.nanoseconds = st.st_mtim.tv_nsec;
    }
    // Keys are relative to the root so that a source and its copy give the same keys. The root
    // itself is not in the map.
    facts[it->path().lexically_relative(root).string()] = item;
  }
  return facts;
}

// The space an item really takes, in units of 512 bytes. Holes take none, so this shows what the
// file's length hides.
long long blocks_of(const std::string& path) {
  struct stat st;
  ::lstat(path.c_str(), &st);
  return st.st_blocks;
}

// Writes whole blocks of 1 MiB, so a size that is not a multiple is rounded up: 1.5 MiB would give
// a file of 2 MiB.
void write_large(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, 'z');
  for (std::size_t written = 0; written < size; written += block.size()) out.write(block.data(), block.size());
}

/// The fixture: nested folders with set times, a 0555 folder, a 0444 file, attributes on files and
/// folders, a file with holes, relative, absolute and dangling links, a hard-link pair, an empty folder
/// and a name that is not valid UTF-8.
void make_fixture(const testing_support::TempDir& temp, const std::string& root) {
  // The paths are built from the root and then made relative again, because the temporary folder's
  // write takes paths relative to itself.
  const fs::path r = root;
  temp.write(fs::relative(r / "nested/deeper/file.txt", temp.path()).string(), "deep content");
  temp.write(fs::relative(r / "nested/sibling.txt", temp.path()).string(), "sibling");
  temp.write(fs::relative(r / "locked/readonly.txt", temp.path()).string(), "read only");
  temp.write(fs::relative(r / "noted.txt", temp.path()).string(), "with a note");
  temp.write(fs::relative(r / std::string("bad\xff\xfe name"), temp.path()).string(), "not utf-8");
  temp.write(fs::relative(r / "hard1", temp.path()).string(), "shared");
  fs::create_hard_link(r / "hard1", r / "hard2");
  fs::create_directories(r / "empty");
  fs::create_directories(r / "tagged");
  set_attribute(root + "/noted.txt", "user.note", "a note");
  set_attribute(root + "/tagged", "user.tag", "folder tag");
  {
    int fd = ::open((root + "/holey").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    std::string data(4096, 'h');
    // The data starts at 3 MiB and is 4096 bytes long, and the next line sets the length to 8 MiB.
    // That leaves a hole on both sides of the data.
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 3 << 20), 4096);
    ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
    ::close(fd);
  }
  fs::create_symlink("nested/deeper/file.txt", r / "relative-link");
  fs::create_symlink(root + "/nested", r / "absolute-link");
  fs::create_symlink("nowhere/at/all", r / "dangling-link");
  ::chmod((root + "/locked/readonly.txt").c_str(), 0444);
  // Times come after the content, since adding an item to a folder changes the folder's own
  // modification time. The root's time is set last for the same reason. The nanosecond values
  // include 1 and 999,999,999, so a copy that rounds them is noticed.
  set_modified(root + "/nested/deeper/file.txt", 1'500'000'000, 123'456'789);
  set_modified(root + "/nested/deeper", 1'400'000'000, 1);
  set_modified(root + "/nested", 1'300'000'000, 999'999'999);
  set_modified(root + "/empty", 1'200'000'000, 5);
  ::chmod((root + "/locked").c_str(), 0555);
  // The folder got mode 0555 after its file was written, because an ordinary user could not add
  // the file afterwards. Changing a mode leaves the modification time alone.
  set_modified(root + "/locked", 1'100'000'000, 42);
  set_modified(root, 1'000'000'000, 7);
}

class LocalCopyTest : public testing::Test {
 protected:
  std::string path(const std::string& relative) const { return temp_.str() + "/" + relative; }

  testing_support::TempDir temp_;
  LocalFs local_{runtime::blocking_pool()};
  vfs::OperationControl control_;
};

TEST_F(LocalCopyTest, TheFixtureArrivesWholeOnTheSameAndAnotherFileSystem) {
  make_fixture(temp_, path("source"));
  testing_support::ScopedMount ram(path("ram"), "tmpfs");
  std::vector<std::string> targets = {path("copy")};
  // Without the right to mount, the test still covers the copy on the same file system.
  if (ram.ok()) targets.push_back(ram.path() + "/copy");
  // A copy of the holey file by cp serves as the measure for the block count below.
  ASSERT_EQ(command_output("cp -a '" + path("source/holey") + "' '" + path("cp-holey") + "' && echo ok"), "ok\n");
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ASSERT_THAT(local_.copy_entries(path("source"), target, control_, vfs::LossPolicy::refuse), IsOk());
    // The word same is printed only when diff finds no difference. Links are compared as links, so
    // the dangling one is no error.
    EXPECT_EQ(command_output("diff -r --no-dereference '" + path("source") + "' '" + target + "' && echo same"),
              "same\n");
    EXPECT_EQ(facts_of(target), facts_of(path("source")));
    // facts_of leaves out the root folder, so its mode and time are checked separately.
    struct stat top_source, top_copy;
    ::stat(path("source").c_str(), &top_source);
    ::stat(target.c_str(), &top_copy);
    EXPECT_EQ(top_copy.st_mtim.tv_nsec, top_source.st_mtim.tv_nsec);
    EXPECT_EQ(top_copy.st_mode, top_source.st_mode);
    // A copy that wrote the holes out as zeros would need about 16,384 units of 512 bytes for the
    // 8 MiB, far more than the one data block calls for.
    EXPECT_LE(blocks_of(target + "/holey"), blocks_of(path("cp-holey")));
    // A hard-link pair arrives as two files.
    EXPECT_EQ(fs::hard_link_count(target + "/hard1"), 1u);
  }
  // Content counted once per data byte; the holes were never carried.
  EXPECT_GT(control_.transferred_bytes.load(), 0u);
}

/// The copy keeps the folders it is inside open and comes back to them after each subfolder: folders whose
/// names begin with a sibling's name, and a chain deeper than the folders it keeps open, must still put
/// every file in its own folder (each file holds its own path, so one written into another folder shows).
TEST_F(LocalCopyTest, EveryFileOfADeepTreeWithLookAlikeNamesArrivesInItsOwnFolder) {
  std::string folder = "deep";
  // Each of the 80 levels adds four files beside the folder a that leads down, and one more lies
  // at the bottom: 80 times 4 plus 1 is 321 files.
  for (int level = 0; level < 80; ++level) {
    for (const char* name : {"/here", "/a0/here", "/a00/x/here", "/b"}) temp_.write(folder + name, folder + name);
    folder += "/a";
  }
  temp_.write(folder + "/here", folder + "/here");
  ASSERT_THAT(local_.copy_entries(path("deep"), path("copy"), control_, vfs::LossPolicy::refuse), IsOk());
  EXPECT_EQ(command_output("diff -r --no-dereference '" + path("deep") + "' '" + path("copy") + "' && echo same"),
            "same\n");
}

TEST_F(LocalCopyTest, RefusalsLeaveNothingAtTheDestination) {
  temp_.write("tree/file", "x");
  temp_.write("taken", "keep");
  fs::create_symlink(path("gone"), path("dangling"));
  fs::create_symlink(path("tree"), path("tree-link"));
  temp_.write("fifo-tree/a", "a");
  localfs_testing::make_fifo(path("fifo-tree/pipe"));
  temp_.write("socket-tree/a", "a");
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = path("socket-tree/socket");
    // The structure is zeroed and its last byte is never written, so the path always ends in NUL.
    // Binding creates the socket item in the folder, and it stays there after the descriptor is
    // closed.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  struct Case {
    const char* label;
    std::string source;
    std::string destination;
    std::string message;
    std::string left;  ///< what must not exist afterwards (empty: the destination is checked as it was)
  } cases[] = {
      {"destination exists", path("tree"), path("taken"), path("taken") + " already exists", ""},
      {"destination is a dangling link", path("tree"), path("dangling"), path("dangling") + " already exists", ""},
      {"folder into itself", path("tree"), path("tree/inner"), "cannot put " + path("tree") + " inside itself",
       path("tree/inner")},
      {"into itself through a link", path("tree"), path("tree-link/inner"),
       "cannot put " + path("tree") + " inside itself", path("tree/inner")},
      {"missing parent", path("tree"), path("missing/copy"),
       "cannot resolve parent of " + path("missing/copy") + ": No such file or directory (os error 2)",
       path("missing")},
      {"a FIFO inside", path("fifo-tree"), path("fifo-copy"),
       "cannot copy " + path("fifo-tree") + " to " + path("fifo-copy") +
           ": This special file cannot be copied safely",
       path("fifo-copy")},
      {"a socket inside", path("socket-tree"), path("socket-copy"),
       "cannot copy " + path("socket-tree") + " to " + path("socket-copy") +
           ": This special file cannot be copied safely",
       path("socket-copy")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Loss is allowed here to show that these refusals have nothing to do with lost metadata and
    // are not lifted by that permission.
    auto copied = local_.copy_entries(c.source, c.destination, control_, vfs::LossPolicy::allow);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, c.message);
    if (!c.left.empty()) {
      // The status is read without following links, so a link left behind would count as something
      // left.
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.left)));
    }
  }
  EXPECT_EQ(testing_support::read_file(path("taken")), "keep");
  // A check that followed the link would find nothing, as its target is missing, and could not
  // show that the link itself is still there.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("dangling"))));
}

TEST_F(LocalCopyTest, MountsInsideAndVolumesWithoutAttributesAreRefused) {
  temp_.write("with-mount/a", "a");
  testing_support::ScopedMount inner(path("with-mount/mounted"), "tmpfs");
  testing_support::ScopedMount ram(path("ram"), "ramfs");
  // Missing rights fail the test instead of skipping it, so a run that never tried the mounts
  // cannot pass for a good one.
  if (!inner.ok() || !ram.ok()) GTEST_FAIL() << "mounting needs root";
  // Written after the mount is in place, so the file lies on the mounted volume and not in the
  // folder underneath it.
  temp_.write("with-mount/mounted/on-mount", "m");
  EXPECT_THAT(local_.copy_entries(path("with-mount"), path("mount-copy"), control_, vfs::LossPolicy::allow),
              FailsWith(ErrorKind::unsupported, "cannot copy " + path("with-mount") + " to " + path("mount-copy") +
                                                    ": This mount point cannot be copied safely"));
  EXPECT_FALSE(fs::exists(path("mount-copy")));

  temp_.write("noted", "n");
  set_attribute(path("noted"), "user.note", "x");
  temp_.write("tagged/inner", "i");
  set_attribute(path("tagged"), "user.tag", "y");
  const std::string file_copy = ram.path() + "/noted";
  const std::string folder_copy = ram.path() + "/tagged";
  // copy_within takes no loss policy and refuses when attributes would be lost. ramfs is the
  // destination because it does not store user attributes.
  EXPECT_THAT(local_.copy_within(path("noted"), file_copy, control_),
              FailsWith(ErrorKind::unsupported, "cannot copy " + path("noted") + " to " + file_copy +
                                                    ": The destination cannot preserve this file's alternate "
                                                    "streams; the original has been kept"));
  // A folder's refusal has a different kind and wording from a file's, so callers cannot rely on
  // unsupported for both.
  EXPECT_THAT(local_.copy_within(path("tagged"), folder_copy, control_),
              FailsWith(ErrorKind::other, "cannot copy " + path("tagged") + " to " + folder_copy +
                                              ": The destination cannot preserve directory streams; original kept"));
  EXPECT_FALSE(fs::exists(file_copy));
  EXPECT_FALSE(fs::exists(folder_copy));
  // With the permission both arrive, without their attributes.
  ASSERT_THAT(local_.copy_entries(path("noted"), file_copy, control_, vfs::LossPolicy::allow), IsOk());
  ASSERT_THAT(local_.copy_entries(path("tagged"), folder_copy, control_, vfs::LossPolicy::allow), IsOk());
  EXPECT_EQ(testing_support::read_file(file_copy), "n");
  EXPECT_EQ(testing_support::read_file(folder_copy + "/inner"), "i");
}

/// A copy on its own thread whose reads of `source` wait at a gate: once `held()` is true the copy stands
/// inside the source's data, past its first look at the source and before its end, until `release()`.
class HeldCopy {
 public:
  // The thread is started in the body, not in the initialiser list: finished_ and result_ are
  // declared after worker_ and would not exist yet. If the gate fails, no thread starts and
  // result() returns the default status, so a test must assert held() before it trusts the answer.
  HeldCopy(const std::string& source, std::function<base::Status()> copy) : gate_(source) {
    if (!gate_.ok()) return;
    worker_ = std::thread([this, copy = std::move(copy)] {
      result_ = copy();
      finished_ = true;
    });
  }
  // Needed when an assertion leaves the test early: destroying a thread that was not joined would
  // end the whole program, and joining without releasing would wait forever on the held read.
  ~HeldCopy() { (void)result(); }

  /// Waits until a read of the source is held; false when the gate could not be set or nothing read.
  bool held() { return gate_.ok() && gate_.wait_for_read(); }
  /// Lets the held read through, and holds the next one.
  void allow_one() { gate_.allow(); }
  /// Lets every read through from now on.
  void release() { gate_.open(); }
  // May be asked while the copy runs, which is why the flag is atomic. The status itself is read
  // after the join.
  bool finished() const { return finished_; }
  /// Releases the copy and waits for its answer.
  base::Status result() {
    // The gate opens before the join, because a copy still held at a read could not end. A second
    // call finds nothing to join and returns the same status.
    release();
    if (worker_.joinable()) worker_.join();
    return result_;
  }

 private:
  testing_support::ReadGate gate_;
  std::thread worker_;
  std::atomic<bool> finished_{false};
  base::Status result_;
};

/// Whether this machine lets a test hold a read (root and the kernel's permission events).
bool reads_can_be_held(const std::string& any_file) { return testing_support::ReadGate(any_file).ok(); }

TEST_F(LocalCopyTest, AGrowingSourcePauseResumeAndCancel) {
  write_large(path("large"), kLargeFile);
  if (!reads_can_be_held(path("large"))) GTEST_FAIL() << "holding a read needs root";
  {
    SCOPED_TRACE("the source grows");
    HeldCopy copy(path("large"), [&] { return local_.copy_within(path("large"), path("grown"), control_); });
    ASSERT_TRUE(copy.held());
    // Four bytes are appended while the copy is inside the data, so the size no longer matches
    // what it saw at the start. The file stays longer for the rest of the test.
    std::ofstream(path("large"), std::ios::app) << "more";
    EXPECT_THAT(copy.result(), FailsWith(ErrorKind::other, "cannot copy " + path("large") + " to " +
                                                               path("grown") +
                                                               ": Source changed during copying; original kept"));
    EXPECT_FALSE(fs::exists(path("grown")));
  }
  {
    SCOPED_TRACE("pause holds, resume finishes");
    // Declared before the copy, so it is destroyed after the copy's thread has been joined. The
    // thread uses it by reference.
    vfs::OperationControl control;
    HeldCopy copy(path("large"), [&] { return local_.copy_within(path("large"), path("paused"), control); });
    ASSERT_TRUE(copy.held());
    // The pause has to be set before the reads are let through; the other way round, the copy
    // could finish first.
    control.set_paused(true);
    copy.release();
    // The read in hand ends; the next chunk waits at its pause point, so the copy cannot end.
    EXPECT_TRUE(testing_support::eventually([&] { return control.transferred_bytes.load() > 0; }));
    // Compared with the file's present size and not with kLargeFile, because the first part of
    // this test made the file longer.
    EXPECT_LT(control.transferred_bytes.load(), fs::file_size(path("large")));
    EXPECT_FALSE(copy.finished());
    control.set_paused(false);
    EXPECT_THAT(copy.result(), IsOk());
    EXPECT_EQ(fs::file_size(path("paused")), fs::file_size(path("large")));
  }
  // The first round cancels while a read is held, so the copy notices once result() lets it go on.
  // The second cancels a copy waiting at its pause point, which the cancel must wake without a
  // resume. Both must clear away the partial file.
  for (bool paused_first : {false, true}) {
    SCOPED_TRACE(paused_first ? "cancel while paused" : "cancel during the file");
    vfs::OperationControl control;
    HeldCopy copy(path("large"), [&] { return local_.copy_within(path("large"), path("cancelled"), control); });
    ASSERT_TRUE(copy.held());
    if (paused_first) {
      control.set_paused(true);
      copy.release();
      EXPECT_TRUE(testing_support::eventually([&] { return control.transferred_bytes.load() > 0; }));
    }
    control.cancel();
    EXPECT_THAT(copy.result(), FailsWith(ErrorKind::cancelled, "cancelled"));
    EXPECT_FALSE(fs::exists(path("cancelled")));
  }
}

TEST_F(LocalCopyTest, MovesRenameOnOneVolumeAndCopyVerifyDeleteAcross) {
  temp_.write("file", "12345");
  ASSERT_THAT(local_.move_within(path("file"), path("renamed"), control_), IsOk());
  // A rename carries no data, yet the file's 5 bytes count as transferred, so progress reaches the
  // total either way.
  EXPECT_EQ(control_.transferred_bytes.load(), 5u);
  temp_.write("taken", "t");
  EXPECT_THAT(local_.move_within(path("renamed"), path("taken"), control_),
              FailsWith(ErrorKind::already_exists, "cannot move " + path("renamed") + " to " + path("taken") +
                                                       ": File exists (os error 17)"));

  testing_support::ScopedMount ram(path("ram"), "tmpfs");
  if (!ram.ok()) GTEST_FAIL() << "mounting needs root";
  temp_.write("tree/sub/inner", "inner");
  fs::create_symlink("sub", path("tree/link"));
  // The folder's time is set after its file is written, and the move must restore it at the
  // destination after putting the file in, since that would change it.
  set_modified(path("tree/sub"), 1'600'000'000, 3);
  ASSERT_THAT(local_.move_within(path("tree"), ram.path() + "/tree", control_), IsOk());
  EXPECT_FALSE(fs::exists(path("tree")));
  EXPECT_EQ(testing_support::read_file(ram.path() + "/tree/sub/inner"), "inner");
  // The link's text arrives as it was, relative, and is not turned into a path to the old tree.
  EXPECT_EQ(fs::read_symlink(ram.path() + "/tree/link"), "sub");
  struct stat moved_folder;
  ::stat((ram.path() + "/tree/sub").c_str(), &moved_folder);
  EXPECT_EQ(moved_folder.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(moved_folder.st_mtim.tv_nsec, 3);
}

TEST_F(LocalCopyTest, AMoveWhoseSourceGainsAFileKeepsBoth) {
  testing_support::ScopedMount ram(path("ram"), "tmpfs");
  if (!ram.ok()) GTEST_FAIL() << "mounting needs root";
  temp_.write("tree/keep", "k");
  write_large(path("tree/large"), kLargeFile);
  const std::string target = ram.path() + "/tree";
  // The gate is on a file inside the tree, so when a read is held the move has already captured
  // the source's state and is copying. The file added next is therefore a change the move must
  // notice.
  HeldCopy move(path("tree/large"), [&] { return local_.move_within(path("tree"), target, control_); });
  ASSERT_TRUE(move.held());
  temp_.write("tree/late", "late");
  auto moved = move.result();
  ASSERT_FALSE(moved);
  EXPECT_THAT(moved.error().message,
              StartsWith("Copied to " + target + ", but original kept: " + path("tree") +
                         " changed since its metadata was captured; leave it intact and review the change before "
                         "retrying"));
  // Nothing of the source is removed, not even the file that was copied whole, and the finished
  // copy also stays.
  EXPECT_EQ(testing_support::read_file(path("tree/late")), "late");
  EXPECT_EQ(testing_support::read_file(path("tree/keep")), "k");
  EXPECT_EQ(testing_support::read_file(target + "/keep"), "k");
}

TEST_F(LocalCopyTest, ACancelAfterTheCopyOfAMoveKeepsBothAndSaysSo) {
  testing_support::ScopedMount ram(path("ram"), "tmpfs");
  if (!ram.ok()) GTEST_FAIL() << "mounting needs root";
  const std::string source = path("large");
  const std::string target = ram.path() + "/moved";
  constexpr std::uint64_t kSize = 16u << 20;
  write_large(source, kSize);
  vfs::OperationControl control;
  HeldCopy move(source, [&] { return local_.move_within(source, target, control); });
  // The pause is set while the read of the last chunk is held: the copy then ends, and the next pause
  // point is the move's own, between the copy and the removal of the source.
  // The chunk size is the copy's own choice (the kernel's copy or the copy's buffer): the read before the
  // held one carried one chunk.
  bool last_held = false;
  std::uint64_t before_held = 0;
  // Each held read compares the bytes counted so far with the count at the previous one; the
  // difference is the chunk size. With chunks of 4 MiB the counts at the held reads are 0, 4, 8
  // and 12 MiB, and at 12 the sum 12 plus 4 reaches 16, so that read is the last. A count of zero
  // says nothing about the chunk size and is passed over.
  while (!last_held && move.held()) {
    const std::uint64_t counted = control.transferred_bytes.load();
    last_held = counted > 0 && counted + (counted - before_held) >= kSize;
    before_held = counted;
    if (!last_held) move.allow_one();
  }
  ASSERT_TRUE(last_held) << "the copy never read its last chunk";
  // The order matters: paused first, the move stops before it removes the source. Released first,
  // it could delete the source before the cancel arrives.
  control.set_paused(true);
  move.release();
  EXPECT_TRUE(testing_support::eventually([&] { return control.transferred_bytes.load() == kSize; }));
  control.cancel();
  // The kind is other and not cancelled, because the cancel came too late to undo the copy: the
  // caller must learn that the destination now exists.
  EXPECT_THAT(move.result(), FailsWith(ErrorKind::other, "Copied to " + target + ", but original kept: cancelled"));
  EXPECT_EQ(fs::file_size(source), kSize);
  EXPECT_EQ(fs::file_size(target), kSize);
}

TEST_F(LocalCopyTest, TheGuardedRemovalRemovesOnlyWhatTheSnapshotHolds) {
  temp_.write("tree/a", "a");
  temp_.write("tree/sub/b", "b");
  // Taken before the new file is written, so that file is unknown to the removal.
  auto snapshot = local_.snapshot_sources(path("tree"));
  ASSERT_THAT(snapshot, IsOk());
  temp_.write("tree/sub/new", "new");
  // The known files a and b go, but sub still holds the new file and cannot be removed, so the
  // call fails with the system's not-empty error. The message names the tree that was asked for,
  // not the folder inside it.
  EXPECT_THAT(local_.remove_moved_sources(path("tree"), vfs::FolderDelete::with_contents, *snapshot),
              FailsWith(ErrorKind::not_empty, "cannot delete " + path("tree") + ": Directory not empty (os error 39)"));
  EXPECT_FALSE(fs::exists(path("tree/a")));
  EXPECT_FALSE(fs::exists(path("tree/sub/b")));
  EXPECT_EQ(testing_support::read_file(path("tree/sub/new")), "new");
}

// Run under another user's identity, so it uses a pool and a LocalFs of its own instead of the
// fixture's. The result is reduced to a number, 0 for success and 1 for any error.
int remove_as_owner(const std::string& tree) {
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  return local.delete_entry(tree, vfs::FolderDelete::with_contents) ? 0 : 1;
}

TEST_F(LocalCopyTest, DeletesNeverFollowLinksNorEnterMounts) {
  temp_.write("target/content", "c");
  fs::create_directory_symlink(path("target"), path("folder-link"));
  // Even with contents included, deleting a link to a folder removes the link alone; the next
  // lines check that its target keeps its file.
  ASSERT_THAT(local_.delete_entry(path("folder-link"), vfs::FolderDelete::with_contents), IsOk());
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("folder-link"))));
  EXPECT_EQ(testing_support::read_file(path("target/content")), "c");
  EXPECT_THAT(local_.delete_entry(path("target"), vfs::FolderDelete::only_if_empty), FailsWith(ErrorKind::not_empty));
  EXPECT_THAT(local_.delete_entry(path("missing"), vfs::FolderDelete::only_if_empty),
              FailsWith(ErrorKind::not_found,
                        "cannot delete " + path("missing") + ": No such file or directory (os error 2)"));

  if (::geteuid() != 0) GTEST_FAIL() << "mounting and changing users need root";
  temp_.write("with-mount/a", "a");
  testing_support::ScopedMount inner(path("with-mount/mounted"), "tmpfs");
  ASSERT_TRUE(inner.ok());
  temp_.write("with-mount/mounted/on-mount", "m");
  // The mount point cannot be removed while something is mounted on it, so the system answers
  // busy. The file on the mounted volume must survive the attempt.
  EXPECT_THAT(local_.delete_entry(path("with-mount"), vfs::FolderDelete::with_contents),
              FailsWith(ErrorKind::other,
                        "cannot delete " + path("with-mount") + ": Device or resource busy (os error 16)"));
  EXPECT_EQ(testing_support::read_file(path("with-mount/mounted/on-mount")), "m");

  // As another user: a 0555 folder of one's own is made writable before its children go.
  ::chmod(temp_.str().c_str(), 0711);
  temp_.write("owned/tree/locked/file", "x");
  // The owner changes from the top folder down, since removing the tree also needs write
  // permission in its parent. The test runs as root, which ignores the 0555 mode, so the deletion
  // has to be done by an ordinary user to prove anything.
  ASSERT_EQ(command_output("chown -R 65534:65534 '" + path("owned") + "' && chmod 0555 '" +
                           path("owned/tree/locked") + "' && echo ok"),
            "ok\n");
  EXPECT_EQ(localfs_testing::run_as_nobody(remove_as_owner, path("owned/tree")), 0);
  EXPECT_FALSE(fs::exists(path("owned/tree")));
}

TEST_F(LocalCopyTest, CreateRenameAndStreamsNeverReplaceOrFollow) {
  localfs_testing::make_fifo(path("fifo"));
  // Opening a FIFO for reading normally waits for a writer, so the refusal also keeps the call
  // from hanging.
  EXPECT_THAT(local_.open_read(path("fifo")),
              FailsWith(ErrorKind::invalid_input, "cannot open " + path("fifo") + ": not a regular file"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  // Following the link would create its missing target. The link itself counts as an existing
  // item, and the check below confirms that nothing was made at the target.
  EXPECT_THAT(local_.open_write(path("dangling")),
              FailsWith(ErrorKind::already_exists,
                        "cannot create " + path("dangling") + ": File exists (os error 17)"));
  EXPECT_FALSE(fs::exists(path("nowhere")));

  temp_.write("a", "a");
  temp_.write("b", "b");
  EXPECT_THAT(local_.rename(path("a"), path("b")),
              FailsWith(ErrorKind::already_exists,
                        "cannot rename " + path("a") + " to " + path("b") + ": File exists (os error 17)"));
  EXPECT_EQ(testing_support::read_file(path("b")), "b");

  // The target is stored as the text given, without being resolved or checked: nothing exists at
  // that path here.
  ASSERT_THAT(local_.create_symlink("../data", path("link")), IsOk());
  EXPECT_EQ(fs::read_symlink(path("link")), "../data");
  // The second argument names a file whose content the new one starts with. Without a template the
  // call is still refused when the name is taken, as the third line shows.
  ASSERT_THAT(local_.create_file(path("from-template"), path("a")), IsOk());
  EXPECT_EQ(testing_support::read_file(path("from-template")), "a");
  EXPECT_THAT(local_.create_file(path("b"), std::nullopt), FailsWith(ErrorKind::already_exists));

  testing_support::ScopedMount ram(path("ram"), "tmpfs");
  if (!ram.ok()) GTEST_FAIL() << "mounting needs root";
  // Unlike move_within, rename does not fall back to copying across volumes: it passes on the
  // system's error and leaves the source alone.
  EXPECT_THAT(local_.rename(path("a"), ram.path() + "/a"),
              FailsWith(ErrorKind::other, "cannot rename " + path("a") + " to " + ram.path() +
                                              "/a: Invalid cross-device link (os error 18)"));
  EXPECT_EQ(testing_support::read_file(path("a")), "a");
}

}  // namespace
}  // namespace localfs
