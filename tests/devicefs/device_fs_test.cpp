// "device://" locations over the folder-backed fake of the device layer.

#include "devicefs/device_fs.h"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "os/device_folders.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "vfs/conformance_suite.h"
#include "vfs/operation_control.h"

namespace {

using namespace testing_support;
using base::ErrorKind;
namespace fs = std::filesystem;

std::string read_all(vfs::ByteReader& reader) {
  std::string out;
  char buffer[10'000];
  for (;;) {
    auto got = reader.read(buffer, sizeof buffer);
    if (!got || *got == 0) break;
    out.append(buffer, *got);
  }
  return out;
}

class DeviceFsTest : public ::testing::Test {
 protected:
  DeviceFsTest()
      : shell_(std::make_shared<os::FolderDeviceShell>(dir_.str())),
        fs_(std::make_shared<devicefs::DeviceFs>(shell_, runtime::task_pool())) {
    fs::create_directories(dir_.path() / "Phone" / "Storage");
    // The device and its storage are known as listings make them known.
    for (const auto& device : shell_->devices()) (void)fs_->add_top_level({device.parsing_name, device.name, true});
    EXPECT_THAT(fs_->list_dir(path({})), IsOk());
  }
  // A location that gives up on look-ups after `deadline`, with the device known. Only tests of the deadline use
  // one: any other look-up may take long on a busy machine.
  std::shared_ptr<devicefs::DeviceFs> impatient(std::chrono::milliseconds deadline) {
    auto location = std::make_shared<devicefs::DeviceFs>(shell_, runtime::task_pool(), deadline);
    for (const auto& device : shell_->devices()) (void)location->add_top_level({device.parsing_name, device.name, true});
    return location;
  }
  std::string parsing(const std::vector<std::string>& names) {
    return os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), names);
  }
  std::string path(const std::vector<std::string>& names) { return devicefs::encode_device_name(parsing(names)); }
  fs::path disk(const std::string& relative) { return dir_.path() / "Phone" / relative; }

  TempDir dir_;
  std::shared_ptr<os::FolderDeviceShell> shell_;
  std::shared_ptr<devicefs::DeviceFs> fs_;
};

TEST_F(DeviceFsTest, ListingsAreOrderedAndCapped) {
  fs::create_directories(disk("Storage/b"));
  fs::create_directories(disk("Storage/A"));
  dir_.write("Phone/Storage/c.txt", "c");
  dir_.write("Phone/Storage/B.txt", "bb");
  auto listing = fs_->list_dir(path({"Storage"}));
  ASSERT_THAT(listing, IsOk());
  std::vector<std::string> names;
  for (const auto& entry : *listing) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "B.txt", "c.txt"}));
  EXPECT_EQ((*listing)[2].size, 2u);
  EXPECT_EQ(fs_->display_name((*listing)[0].path), "A");

  os::FakeItemKnobs many;
  many.generated_children = devicefs::kMaxListing;
  fs::create_directories(disk("Storage/many"));
  shell_->set_knobs(parsing({"Storage", "many"}), many);
  // Listings this large take longer than the short deadline of the other cases.
  devicefs::DeviceFs patient(shell_, runtime::task_pool());
  auto full = patient.list_dir(path({"Storage", "many"}));
  ASSERT_THAT(full, IsOk());
  EXPECT_EQ(full->size(), devicefs::kMaxListing);
  dir_.write("Phone/Storage/many/one-more", "");
  EXPECT_THAT(patient.list_dir(path({"Storage", "many"})),
              FailsWith(ErrorKind::limit, "Device listing exceeds 100,000 entries"));
}

TEST_F(DeviceFsTest, PathsDecodeOrAreRefused) {
  const std::string prefix = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
  EXPECT_THAT(fs_->stat(devicefs::encode_device_name("::{20d04fe0-3aea-1069-a2d8-08002b30309d}\\" +
                                                      os::FolderDeviceShell::root_of("Phone") + "\\Storage")),
              IsOk());
  for (const std::string& bad : {devicefs::encode_device_name(prefix), devicefs::encode_device_name("/home"),
                                 devicefs::encode_device_name(prefix + "\\x") + "%00"}) {
    EXPECT_THAT(fs_->stat(bad), FailsWith(ErrorKind::invalid_input, "Invalid portable-device location")) << bad;
  }
  EXPECT_THAT(fs_->home(), FailsWith(ErrorKind::other, "Choose a portable device in This PC"));
  for (const std::string& any : {path({"Storage"}), std::string("nonsense")}) {
    EXPECT_THAT(fs_->trash({any}), FailsWith(ErrorKind::unsupported,
                                             "Portable devices do not have a Recycle Bin; use Delete Permanently"));
    EXPECT_THAT(fs_->read_link(any), FailsWith(ErrorKind::unsupported, "Portable devices do not support symbolic links"));
    EXPECT_THAT(fs_->set_permissions(any, 0644),
                FailsWith(ErrorKind::unsupported, "Portable devices do not expose Unix permissions"));
    EXPECT_THAT(fs_->create_symlink("x", any), FailsWith(ErrorKind::unsupported));
  }
  EXPECT_TRUE(fs_->places().empty());
  EXPECT_FALSE(fs_->space_usage(path({"Storage"})));
}

TEST_F(DeviceFsTest, ResolveParentAndChains) {
  EXPECT_THAT(fs_->parent(path({})), HasValue(std::optional<std::string>()));
  EXPECT_THAT(fs_->parent(path({"Storage"})), HasValue(std::optional<std::string>(path({}))));
  std::vector<std::string> names{"Storage"};
  fs::path folder = disk("Storage");
  // The device and its storage are two levels; 254 more make a chain of 256.
  for (int i = 0; i < 254; ++i) {
    names.push_back("d");
    folder /= "d";
  }
  fs::create_directories(folder);
  auto patient = std::make_shared<devicefs::DeviceFs>(shell_, runtime::task_pool());
  EXPECT_THAT(patient->resolve(path(names)), HasValue(path(names)));
  EXPECT_EQ(patient->breadcrumbs(path(names)).size(), 256u);
  fs::create_directories(folder / "d");
  names.push_back("d");
  EXPECT_THAT(patient->resolve(path(names)), FailsWith(ErrorKind::limit, "Device hierarchy is too deep"));
  EXPECT_EQ(fs_->breadcrumb_parent(path({"Storage"})), std::optional<std::string>(path({})));
  EXPECT_FALSE(fs_->breadcrumb_parent(path({})));
  // A device's top level takes no writes; a folder inside one of its storages allows writing and previews.
  vfs::Capabilities top;
  top.preview = true;
  EXPECT_EQ(fs_->capabilities(path({})), top);
  vfs::Capabilities inside = top;
  inside.write = true;
  EXPECT_EQ(fs_->capabilities(path({"Storage"})), inside);
  // Resolve registers the chain: a trail shows the device's display name.
  fs::create_directories(disk("Storage/Deep/er"));
  devicefs::DeviceFs fresh(shell_, runtime::task_pool());
  ASSERT_THAT(fresh.resolve(path({"Storage", "Deep", "er"})), IsOk());
  EXPECT_EQ(fresh.breadcrumbs(path({"Storage", "Deep", "er"})).front().name, "Phone");
  EXPECT_EQ(fresh.display_name(path({"Storage", "Deep"})), "Deep");
}

TEST_F(DeviceFsTest, ALookupPastItsDeadlineFailsWhileOperationsWait) {
  os::FakeItemKnobs stuck;
  stuck.delay = std::chrono::minutes(10);
  shell_->set_knobs(parsing({"Storage"}), stuck);
  auto location = impatient(std::chrono::milliseconds(50));
  EXPECT_THAT(location->stat(path({"Storage"})), FailsWith(ErrorKind::not_responding, std::string(devicefs::kNoDeviceResponse)));
  EXPECT_THAT(location->list_dir(path({"Storage"})), FailsWith(ErrorKind::not_responding));
  EXPECT_FALSE(location->exists(path({"Storage"})));
  // A file operation has no deadline: the slow look-up inside it is waited for.
  os::FakeItemKnobs slow;
  slow.delay = std::chrono::milliseconds(300);
  shell_->set_knobs(parsing({"Storage", "New"}), slow);
  EXPECT_THAT(location->create_dir(path({"Storage", "New"})), IsOk());
  EXPECT_TRUE(fs::is_directory(disk("Storage/New")));
}

TEST_F(DeviceFsTest, FreeNamesAndSameOrInside) {
  dir_.write("Phone/Storage/photo.jpg", "");
  dir_.write("Phone/Storage/photo (copy).jpg", "");
  dir_.write("Phone/Storage/archive.tar.gz", "");
  dir_.write("Phone/Storage/.profile", "");
  EXPECT_THAT(fs_->free_name(path({"Storage"}), "photo.jpg"), HasValue(std::string("photo (copy 2).jpg")));
  EXPECT_THAT(fs_->free_name(path({"Storage"}), "archive.tar.gz"), HasValue(std::string("archive (copy).tar.gz")));
  EXPECT_THAT(fs_->free_name(path({"Storage"}), ".profile"), HasValue(std::string(".profile (copy)")));
  EXPECT_THAT(fs_->free_name(path({"Storage"}), "CON"), FailsWith(ErrorKind::invalid_input));

  EXPECT_TRUE(fs_->is_same_or_inside(path({"Storage", "Photos"}), path({"Storage", "Photos"})));
  EXPECT_TRUE(fs_->is_same_or_inside(path({"storage", "PHOTOS", "x"}), path({"Storage", "Photos"})));
  EXPECT_FALSE(fs_->is_same_or_inside(path({"Storage", "Photos2"}), path({"Storage", "Photos"})));
  EXPECT_FALSE(fs_->is_same_or_inside("nonsense", path({"Storage"})));
}

TEST_F(DeviceFsTest, WalksCountWhatTheyCanRead) {
  dir_.write("Phone/Storage/t/a.bin", "12345");
  dir_.write("Phone/Storage/t/sub/b.bin", "123");
  fs::create_directories(disk("Storage/t/locked"));
  dir_.write("Phone/Storage/t/locked/c.bin", "1");
  os::FakeItemKnobs stuck;
  stuck.delay = std::chrono::minutes(10);
  shell_->set_knobs(parsing({"Storage", "t", "locked"}), stuck);
  // The deadline is far above what the readable folders take, even on a busy machine.
  const vfs::FolderSize size = impatient(std::chrono::seconds(5))->walk(path({"Storage", "t"}), runtime::task_pool(), {});
  EXPECT_EQ(size.files, 2u);
  EXPECT_EQ(size.bytes, 8u);
  EXPECT_TRUE(size.partial);
  std::stop_source cancelled;
  cancelled.request_stop();
  const vfs::FolderSize none = fs_->walk(path({"Storage", "t"}), runtime::task_pool(), cancelled.get_token());
  EXPECT_EQ(none.files + none.dirs + none.bytes, 0u);
}

TEST_F(DeviceFsTest, ChangesKeepTheirGuards) {
  EXPECT_THAT(fs_->create_dir(path({})), FailsWith(ErrorKind::invalid_input, "Choose a storage folder on the device"));
  EXPECT_THAT(fs_->delete_entry(path({}), vfs::FolderDelete::with_contents), FailsWith(ErrorKind::invalid_input));
  EXPECT_THAT(fs_->create_dir(path({"Storage", "A"})), IsOk());
  EXPECT_THAT(fs_->create_dir(path({"Storage", "A"})),
              FailsWith(ErrorKind::already_exists, parsing({"Storage", "A"}) + " already exists"));
  EXPECT_THAT(fs_->create_dir(path({"Storage", "B"})), IsOk());
  EXPECT_THAT(fs_->rename(path({"Storage", "A"}), path({"Storage", "B", "A"})),
              FailsWith(ErrorKind::invalid_input, "Rename must stay in the same device folder"));
  EXPECT_THAT(fs_->rename(path({"Storage", "A"}), path({"Storage", "C"})), IsOk());
  EXPECT_TRUE(fs::is_directory(disk("Storage/C")));
  vfs::OperationControl control;
  EXPECT_THAT(fs_->copy_within(path({"Storage", "C"}), path({"Storage", "c", "inner"}), control),
              FailsWith(ErrorKind::invalid_input, "Cannot copy a device folder into itself"));
  dir_.write("Phone/Storage/C/f.txt", "f");
  EXPECT_THAT(fs_->copy_within(path({"Storage", "C"}), path({"Storage", "D"}), control), IsOk());
  EXPECT_EQ(read_file(disk("Storage/D/f.txt")), "f");
  EXPECT_THAT(fs_->move_within(path({"Storage", "D", "f.txt"}), path({"Storage", "g.txt"}), control), IsOk());
  EXPECT_FALSE(fs::exists(disk("Storage/D/f.txt")));
  EXPECT_EQ(read_file(disk("Storage/g.txt")), "f");
  EXPECT_THAT(fs_->delete_entry(path({"Storage", "C"}), vfs::FolderDelete::only_if_empty), FailsWith(ErrorKind::not_empty));
  EXPECT_THAT(fs_->delete_entry(path({"Storage", "C"}), vfs::FolderDelete::with_contents), IsOk());
  EXPECT_FALSE(fs::exists(disk("Storage/C")));
}

TEST_F(DeviceFsTest, StreamsCarryBytesBothWays) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{3 * 65'536}, std::size_t{1 << 20}}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 65'536);
    const std::string file = path({"Storage", "f" + std::to_string(length)});
    auto writer = fs_->open_write(file);
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT((*writer)->write(bytes.data(), bytes.size()), IsOk());
    EXPECT_FALSE(fs::exists(disk("Storage/f" + std::to_string(length))));
    ASSERT_THAT((*writer)->shutdown(), IsOk());
    EXPECT_FALSE((*writer)->write("x", 1));
    EXPECT_EQ(read_file(disk("Storage/f" + std::to_string(length))), bytes);
    auto reader = fs_->open_read(file);
    ASSERT_THAT(reader, IsOk());
    EXPECT_EQ(read_all(**reader), bytes);
  }
  // An item without a stream reads through a whole copy.
  os::FakeItemKnobs streamless;
  streamless.no_stream = true;
  shell_->set_knobs(parsing({"Storage", "f196608"}), streamless);
  auto reader = fs_->open_read(path({"Storage", "f196608"}));
  ASSERT_THAT(reader, IsOk());
  EXPECT_EQ(read_all(**reader).size(), 3u * 65'536);
  EXPECT_THAT(fs_->open_read(path({"Storage", "gone"})), FailsWith(ErrorKind::not_found));
}

TEST_F(DeviceFsTest, WritersLeaveNothingBehindUnlessComplete) {
  const fs::path spools = dir_.path() / "spools";
  fs::create_directories(spools);
  setenv("TMPDIR", spools.c_str(), 1);
  auto count_spools = [&] { return std::distance(fs::directory_iterator(spools), fs::directory_iterator()); };
  dir_.write("Phone/Storage/taken.txt", "keep");
  EXPECT_THAT(fs_->open_write(path({"Storage", "taken.txt"})), FailsWith(ErrorKind::already_exists, "Destination already exists"));
  EXPECT_EQ(count_spools(), 0);
  {
    auto writer = fs_->open_write(path({"Storage", "dropped.txt"}));
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT((*writer)->write("abc", 3), IsOk());
    EXPECT_EQ(count_spools(), 1);
  }
  EXPECT_EQ(count_spools(), 0);
  EXPECT_FALSE(fs::exists(disk("Storage/dropped.txt")));
  // The target taken meanwhile: the finishing copy refuses, and the spool goes.
  auto writer = fs_->open_write(path({"Storage", "late.txt"}));
  ASSERT_THAT(writer, IsOk());
  dir_.write("Phone/Storage/late.txt", "first");
  EXPECT_THAT((*writer)->shutdown(), FailsWith(ErrorKind::already_exists, parsing({"Storage", "late.txt"}) + " already exists"));
  EXPECT_EQ(read_file(disk("Storage/late.txt")), "first");
  EXPECT_EQ(count_spools(), 0);
  EXPECT_THAT(fs_->create_file(path({"Storage", "empty.txt"}), std::nullopt), IsOk());
  EXPECT_EQ(fs::file_size(disk("Storage/empty.txt")), 0u);
  EXPECT_THAT(fs_->create_file(path({"Storage", "empty.txt"}), std::nullopt), FailsWith(ErrorKind::already_exists));
  unsetenv("TMPDIR");
}

TEST_F(DeviceFsTest, APausedReaderHoldsAndACancelFailsIt) {
  dir_.write("Phone/Storage/big.bin", std::string(1 << 20, 'x'));
  auto reader = fs_->open_read_for_transfer(path({"Storage", "big.bin"}));
  ASSERT_THAT(reader, IsOk());
  reader->flags->paused = true;
  auto first = std::async(std::launch::async, [&] {
    char buffer[100];
    return reader->stream->read(buffer, sizeof buffer);
  });
  EXPECT_NE(first.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  reader->flags->cancelled = true;
  EXPECT_THAT(first.get(), FailsWith(ErrorKind::cancelled));
}

}  // namespace

namespace vfs_testing {
namespace {

ConformanceSetup open_fake_device() {
  auto dir = std::make_shared<TempDir>();
  fs::create_directories(dir->path() / "Phone" / "Storage");
  auto shell = std::make_shared<os::FolderDeviceShell>(dir->str());
  auto location = std::make_shared<devicefs::DeviceFs>(shell, runtime::task_pool());
  const std::string device = os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), {});
  (void)location->add_top_level({device, "Phone", true});
  (void)location->list_dir(devicefs::encode_device_name(device));
  return ConformanceSetup{location, devicefs::encode_device_name(device + "\\Storage"), dir};
}

// These cases make paths by appending "/" and a name to a folder's path; a device path is an encoded
// parsing name, whose levels only `join` makes. Home is refused on purpose: a device has no start folder.
const std::set<std::string> kSlashPathCases{"RenameCopyAndMoveCarryTheWholeTree", "ANonEmptyFolderIsDeletedOnlyRecursively",
                                            "CleanupRemovesAFolderOfOutput", "TreeMeasurementCountsWhatIsThere",
                                            "AnExistingTargetStaysByteIdentical", "EveryListingShowsTheSameEntries",
                                            "MoveSourcesAreRemovedOnlyAsAsked", "NamesAndNavigationAgree",
                                            "NamesListingsAgreeWithTheFullListing", "ServerSearchesStayInsideTheirRootAndEnd"};
// Device names follow the Windows name rules.
const std::set<std::string> kWindowsRefused{"newline", "trailing space", "trailing dot", "backslash",
                                            "colon", "device name", "quote and star"};

INSTANTIATE_TEST_SUITE_P(DeviceFs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"fake", open_fake_device, kSlashPathCases, kWindowsRefused}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
