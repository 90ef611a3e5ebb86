// "device://" locations through GIO and gvfsd, on the localtest:// backend of a private session bus.

#include <filesystem>

#include <gtest/gtest.h>

#include "devicefs/device_fs.h"
#include "os/device_gio.h"
#include "support/matchers.h"
#include "support/private_gvfs.h"
#include "support/temp_dir.h"
#include "vfs/operation_control.h"

namespace {

using namespace testing_support;
using base::ErrorKind;
namespace fs = std::filesystem;

// Drives DeviceFs through the GIO shell and checks it against the same files seen as a plain temp
// folder on disk. SetUp starts the private gvfs, makes "Storage" and builds the location; path()
// then maps a name under the temp folder to its encoded device path. A test can so change a file
// by one route and look at it by the other.
class GvfsDeviceFs : public ::testing::Test {
 protected:
  void SetUp() override {
    gvfs_.emplace();
    // A failure returns from SetUp with fs_ still null; gtest then skips the test body, so nothing
    // dereferences it.
    if (gvfs_->failure()) GTEST_FAIL() << *gvfs_->failure();
    fs::create_directories(dir_.path() / "Storage");
    fs_ = std::make_shared<devicefs::DeviceFs>(std::make_shared<os::GioDeviceShell>(), runtime::task_pool());
  }
  std::string path(const std::string& relative) {
    std::vector<std::string> names;
    // An absolute path yields its root as the first part, which is dropped: /tmp/x with
    // "Storage/A" gives tmp, x, Storage, A.
    for (const auto& part : (dir_.path() / relative).lexically_normal()) {
      if (part != "/" && !part.empty()) names.push_back(part.string());
    }
    return devicefs::encode_device_name(os::device_parsing_name("localtest:///", names));
  }

  // Members are destroyed in reverse order, so fs_ is released before the folder and the gvfs it
  // works on.
  std::optional<PrivateGvfs> gvfs_;
  TempDir dir_;
  std::shared_ptr<devicefs::DeviceFs> fs_;
};

TEST_F(GvfsDeviceFs, FilesCopyToTheDeviceAndBackByteIdentical) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{3 * 65'536}, std::size_t{1 << 20}}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    // i * 13 alone repeats every 256 bytes; i / 4096 shifts each 4096-byte block by one, so
    // swapped blocks show up.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 13 + i / 4096);
    const std::string file = path("Storage/f" + std::to_string(length));
    auto writer = fs_->open_write(file);
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT((*writer)->write(bytes.data(), bytes.size()), IsOk());
    ASSERT_THAT((*writer)->shutdown(), IsOk());
    EXPECT_EQ(read_file(dir_.path() / ("Storage/f" + std::to_string(length))), bytes);
    auto reader = fs_->open_read(file);
    ASSERT_THAT(reader, IsOk());
    std::string back;
    char buffer[30'000];
    for (;;) {
      auto got = (*reader)->read(buffer, sizeof buffer);
      ASSERT_THAT(got, IsOk());
      if (*got == 0) break;
      back.append(buffer, *got);
    }
    EXPECT_EQ(back, bytes);
  }
  // The empty f0 from the first pass still counts as taken.
  EXPECT_THAT(fs_->open_write(path("Storage/f0")), FailsWith(ErrorKind::already_exists, "Destination already exists"));
}

TEST_F(GvfsDeviceFs, FoldersAreMadeListedRenamedCopiedAndDeleted) {
  ASSERT_THAT(fs_->create_dir(path("Storage/A")), IsOk());
  // Written directly to disk, so the later copy and delete must handle a folder with contents.
  dir_.write("Storage/A/x.txt", "x");
  auto listing = fs_->list_dir(path("Storage"));
  ASSERT_THAT(listing, IsOk());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].name, "A");
  EXPECT_TRUE((*listing)[0].is_dir);
  EXPECT_THAT(fs_->rename(path("Storage/A"), path("Storage/B")), IsOk());
  vfs::OperationControl control;
  EXPECT_THAT(fs_->copy_within(path("Storage/B"), path("Storage/C"), control), IsOk());
  EXPECT_EQ(read_file(dir_.path() / "Storage/C/x.txt"), "x");
  EXPECT_THAT(fs_->delete_entry(path("Storage/B"), vfs::FolderDelete::with_contents), IsOk());
  EXPECT_FALSE(fs::exists(dir_.path() / "Storage/B"));
  EXPECT_THAT(fs_->stat(path("Storage/gone")), FailsWith(ErrorKind::not_found));
}

}  // namespace
