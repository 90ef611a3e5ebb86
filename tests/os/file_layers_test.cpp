// The system-call layers under local copies, moves and deletes, on real files: the copy engine with its
// holes, the `user.*` attributes and volume features, descriptor-relative tree removal and the rename that
// never replaces. Second volumes are RAM file systems mounted for the test (root only).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "os/copy_engine.h"
#include "os/file_features.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/tree_removal.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

namespace os {
namespace {

namespace fs = std::filesystem;

/// A file of `size` bytes whose only data are `chunk` bytes of 'x' at each offset in `data_at`.
void write_holey(const std::string& path, off_t size, std::initializer_list<off_t> data_at, std::size_t chunk) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::string bytes(chunk, 'x');
  for (off_t offset : data_at) ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

/// Copies `from` to the new file `to` with the engine; gives 0 or the errno.
int engine_copy(const std::string& from, const std::string& to, const CopyHooks& hooks = {}) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  auto out = create_new_file_at(kCurrentFolder, to, 0600);
  if (!out) return out.error();
  struct stat st;
  ::fstat(in.get(), &st);
  return copy_file_data(in.get(), out->get(), static_cast<std::uint64_t>(st.st_size), hooks);
}

off_t seek(const std::string& path, off_t offset, int whence) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return ::lseek(fd.get(), offset, whence);
}

TEST(CopyEngine, CarriesTheBytesAndKeepsHolesOnEveryVolume) {
  testing_support::TempDir temp;
  testing_support::ScopedMount ram(temp.str() + "/ram", "tmpfs");
  // A trailing hole and a hole in the middle, behind a leading hole or behind data at the start.
  struct Source {
    const char* label;
    off_t first_data;
  } sources[] = {{"leading hole", 1 << 20}, {"data at the start", 0}};
  struct Case {
    const char* label;
    std::string folder;
  } cases[] = {{"same file system", temp.str()}, {"to tmpfs", ram.path()}};
  for (const Source& from : sources) {
    SCOPED_TRACE(from.label);
    const std::string source = temp.str() + "/holey";
    fs::remove(source);
    write_holey(source, 8 << 20, {from.first_data, 5 << 20}, 4096);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      if (c.folder == ram.path() && !ram.ok()) continue;
      const std::string copy = c.folder + "/copy";
      fs::remove(copy);
      std::uint64_t counted = 0;
      CopyHooks hooks{nullptr, [&counted](std::uint64_t bytes) { counted += bytes; }};
      ASSERT_EQ(engine_copy(source, copy, hooks), 0);
      EXPECT_EQ(testing_support::read_file(copy), testing_support::read_file(source));
      EXPECT_EQ(seek(copy, 0, SEEK_DATA), from.first_data);
      EXPECT_EQ(seek(copy, from.first_data, SEEK_HOLE), from.first_data + 4096);
      EXPECT_EQ(seek(copy, from.first_data + 4096, SEEK_DATA), 5 << 20);
      EXPECT_EQ(fs::file_size(copy), 8u << 20);
      EXPECT_EQ(counted, 2u * 4096);  // only the data was carried
    }
  }
}

/// Files of a walk, in the order it meets them: larger and smaller than the buffer kept before them, so a
/// reused buffer that carried stale bytes or too few would show in the copies.
TEST(CopyEngine, OneWalksMemoryCarriesEveryFileWholeWhenTheFasterMeansFail) {
  testing_support::TempDir temp;
  testing_support::ScopedMount ram(temp.str() + "/ram", "tmpfs");
  ASSERT_TRUE(ram.ok());
  const std::size_t sizes[] = {3u << 20, 10, (5u << 20) + 17, 1, 0, kCopyChunk * 2 + 3};
  struct Case {
    const char* label;
    std::string from;
    std::string to;
    bool remembered_failed;  // the means the pair lacks, as a walk learns them on its first file
  } cases[] = {
      {"tmpfs to the disk", ram.path(), temp.str(), false},
      {"the disk to tmpfs", temp.str(), ram.path(), false},
      {"same file system, faster means remembered as failed", temp.str(), temp.str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CopyMemory memory;
    memory.clone_failed = memory.range_copy_failed = c.remembered_failed;
    int index = 0;
    for (std::size_t size : sizes) {
      SCOPED_TRACE(size);
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + index) % 26);
      const std::string name = std::string(c.remembered_failed ? "r" : "p") + std::to_string(index++);
      const std::string source = c.from + "/in-" + name;
      const std::string copy = c.to + "/out-" + name;
      {
        UniqueFd fd(::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd.is_open());
        ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
      }
      UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
      auto out = create_new_file_at(kCurrentFolder, copy, 0600);
      ASSERT_TRUE(out);
      std::uint64_t counted = 0;
      CopyHooks hooks{nullptr, [&counted](std::uint64_t moved) { counted += moved; }};
      ASSERT_EQ(copy_file_data(in.get(), out->get(), size, hooks, &memory), 0);
      EXPECT_EQ(testing_support::read_file(copy), bytes);
      EXPECT_EQ(counted, size);
      // The kept buffer starts on a page, where the kernel copies to and from it at full speed.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.buffer(1)) % kBufferAlignment, 0u);
    }
    // A clone refused between two file systems on the first file is not tried again (the last case starts so).
    EXPECT_TRUE(memory.clone_failed);
    if (c.remembered_failed) {
      EXPECT_TRUE(memory.range_copy_failed);
    }
  }
}

TEST(CopyEngine, StopsAtTheFirstRefusedChunk) {
  testing_support::TempDir temp;
  const std::string source = temp.str() + "/big";
  write_holey(source, 12 << 20, {0}, 12 << 20);
  int chunks = 0;
  CopyHooks hooks{[&chunks] { return ++chunks == 2 ? ECANCELED : 0; }, nullptr};
  EXPECT_EQ(engine_copy(source, temp.str() + "/copy", hooks), ECANCELED);
  EXPECT_EQ(chunks, 2);
  EXPECT_LT(fs::file_size(temp.str() + "/copy"), 12u << 20);
}

TEST(FileFeatures, UserAttributesRoundTripAndVolumesTellWhetherTheyHoldThem) {
  testing_support::TempDir temp;
  const std::string file = temp.write("file", "x").string();
  ASSERT_EQ(::setxattr(file.c_str(), "user.note", "hello", 5, 0), 0);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  auto attributes = read_user_attributes(fd.get());
  ASSERT_TRUE(attributes);
  EXPECT_EQ(*attributes, (UserAttributes{{"user.note", "hello"}}));

  fs::create_directory(temp.path() / "folder");
  auto folder = open_folder_nofollow_at(kCurrentFolder, temp.str() + "/folder");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(write_user_attributes(folder->get(), *attributes));
  EXPECT_EQ(read_user_attributes(folder->get()), *attributes);
  // Attributes are created, never replaced.
  EXPECT_EQ(write_user_attributes(folder->get(), *attributes), tl::unexpected(EEXIST));

  auto features = volume_features(temp.str());
  ASSERT_TRUE(features);
  EXPECT_NE(*features & kVolumeNamedStreams, 0u);
  EXPECT_EQ(*features & kVolumeSparseFiles, 0u);

  testing_support::ScopedMount ram(temp.str() + "/ram", "ramfs");
  if (!ram.ok()) GTEST_FAIL() << "mounting needs root";
  auto ram_features = volume_features(ram.path());
  ASSERT_TRUE(ram_features);
  EXPECT_EQ(*ram_features & kVolumeNamedStreams, 0u);
  EXPECT_EQ(*ram_features & kVolumeCompression, 0u);
}

TEST(TreeRemoval, RemovesReadOnlyFoldersAndLinksButNeverEntersLinksOrMounts) {
  testing_support::TempDir temp;
  const std::string tree = temp.str() + "/tree";
  temp.write("outside/keep", "kept");
  temp.write("tree/locked/file", "x");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "tree/link");
  ::chmod((tree + "/locked").c_str(), 0555);
  ASSERT_TRUE(remove_tree_at(kCurrentFolder, tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing_support::read_file(temp.path() / "outside/keep"), "kept");

  temp.write("mounted/inner", "x");
  testing_support::ScopedMount ram(temp.str() + "/mounted/ram", "tmpfs");
  if (!ram.ok()) GTEST_FAIL() << "mounting needs root";
  temp.write("mounted/ram/on-the-mount", "y");
  EXPECT_EQ(remove_tree_at(kCurrentFolder, temp.str() + "/mounted"), tl::unexpected(EBUSY));
  EXPECT_EQ(testing_support::read_file(temp.path() / "mounted/ram/on-the-mount"), "y");
}

TEST(TreeRemoval, ListedRemovalLeavesWhatTheFilterRefuses) {
  testing_support::TempDir temp;
  temp.write("tree/a", "1");
  temp.write("tree/sub/b", "2");
  temp.write("tree/sub/new", "3");
  auto admit = [](const std::string& relative, const FileStatus&) { return relative != "sub/new"; };
  EXPECT_EQ(remove_listed_tree_at(kCurrentFolder, temp.str() + "/tree", /*recursive=*/true, admit),
            tl::unexpected(ENOTEMPTY));
  EXPECT_FALSE(fs::exists(temp.path() / "tree/a"));
  EXPECT_FALSE(fs::exists(temp.path() / "tree/sub/b"));
  EXPECT_TRUE(fs::exists(temp.path() / "tree/sub/new"));
}

TEST(RenameNoReplace, RefusesTakenNamesAndOtherVolumes) {
  testing_support::TempDir temp;
  const std::string file = temp.write("file", "mine").string();
  const std::string taken = temp.write("taken", "theirs").string();
  fs::create_directory(temp.path() / "empty");
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "dangling");
  for (const char* name : {"taken", "empty", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rename_no_replace(file, temp.str() + "/" + name), tl::unexpected(EEXIST));
  }
  EXPECT_EQ(testing_support::read_file(taken), "theirs");
  ASSERT_TRUE(rename_no_replace(file, temp.str() + "/moved"));
  EXPECT_EQ(testing_support::read_file(temp.path() / "moved"), "mine");

  testing_support::ScopedMount ram(temp.str() + "/ram", "tmpfs");
  if (!ram.ok()) GTEST_FAIL() << "mounting needs root";
  EXPECT_EQ(rename_no_replace(temp.str() + "/moved", ram.path() + "/moved"), tl::unexpected(EXDEV));
  EXPECT_TRUE(fs::exists(temp.path() / "moved"));
}

}  // namespace
}  // namespace os
