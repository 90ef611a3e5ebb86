// "device://" locations over the folder-backed fake of the device layer.

#include "devicefs/device_fs.h"
#include "localfs/local_fs.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/device_folders.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"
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
  // A copy's writer opens without looking the name up: the finishing copy refuses the taken name, keeps
  // what holds it, and the spool goes.
  {
    auto copying = fs_->open_write_for_transfer(path({"Storage", "taken.txt"}));
    ASSERT_THAT(copying, IsOk());
    ASSERT_THAT(copying->stream->write("new", 3), IsOk());
    EXPECT_THAT(copying->stream->shutdown(),
                FailsWith(ErrorKind::already_exists, parsing({"Storage", "taken.txt"}) + " already exists"));
  }
  EXPECT_EQ(read_file(disk("Storage/taken.txt")), "keep");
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
  // What the reading task read ahead before it saw the pause still comes through (at most its queue, far
  // less than the file); the read after it holds until the cancel fails it, so the file never ends.
  auto drained = std::async(std::launch::async, [&]() -> base::Result<std::size_t> {
    std::size_t total = 0;
    char buffer[8192];
    for (;;) {
      auto got = reader->stream->read(buffer, sizeof buffer);
      if (!got) return base::fail(got.error());
      if (*got == 0) return total;
      total += *got;
    }
  });
  EXPECT_NE(drained.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  reader->flags->cancelled = true;
  EXPECT_THAT(drained.get(), FailsWith(ErrorKind::cancelled));
}

// The fake device as a copy reaches it: every call in progress is counted. The copy onto the device or the
// stream of a small file ("a…", "c…") holds until a second small file's is in progress too, so a copy that
// moves one file at a time fails (after 10 s, once) rather than passes by luck; a large file's ("big…")
// notes what else was in progress as it started and as it ended.
class WatchedShell final : public os::DeviceShell {
 public:
  explicit WatchedShell(std::shared_ptr<os::DeviceShell> inner) : inner_(std::move(inner)) {}

  base::Result<os::ShellItemInfo> stat_item(const std::string& parsing_name, std::stop_token cancel) override {
    Call call(*this);
    {
      std::lock_guard lock(mutex_);
      ++looks_[parsing_name];
    }
    return inner_->stat_item(parsing_name, cancel);
  }
  base::Result<std::vector<os::ShellItemInfo>> list_children(const std::string& parsing_name,
                                                             std::stop_token cancel) override {
    Call call(*this);
    return inner_->list_children(parsing_name, cancel);
  }
  base::Result<std::unique_ptr<os::ItemReader>> open_stream(const std::string& parsing_name) override {
    Call call(*this);
    File file(*this, parsing_name);
    return inner_->open_stream(parsing_name);
  }
  base::Status perform(os::FileActionKind action, const std::optional<std::string>& source, const std::string& target,
                       os::ProgressSink& sink) override {
    Call call(*this);
    if (action != os::FileActionKind::copy) return inner_->perform(action, source, target, sink);
    File file(*this, target);
    return inner_->perform(action, source, target, sink);
  }

  /// The most small files' copies or streams in progress at once.
  std::size_t most_small_files() {
    std::lock_guard lock(mutex_);
    return most_small_;
  }
  /// The other calls in progress as a large file's copy or stream started or ended, the most of them.
  std::size_t beside_large() {
    std::lock_guard lock(mutex_);
    return beside_large_;
  }
  /// The look-ups of each item, by parsing name.
  std::map<std::string, int> looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    most_small_ = 0;
    beside_large_ = 0;
    gave_up_ = false;
    looks_.clear();
  }

 private:
  struct Call {
    explicit Call(WatchedShell& shell) : shell(shell) {
      std::lock_guard lock(shell.mutex_);
      ++shell.calls_;
    }
    ~Call() {
      std::lock_guard lock(shell.mutex_);
      --shell.calls_;
    }
    WatchedShell& shell;
  };
  struct File {
    File(WatchedShell& shell, const std::string& name) : shell(shell) {
      const std::string last = name.substr(name.find_last_of("\\/") + 1);
      large = last.starts_with("big");
      std::unique_lock lock(shell.mutex_);
      if (large) {
        shell.beside_large_ = std::max(shell.beside_large_, shell.calls_ - 1);
        return;
      }
      shell.most_small_ = std::max(shell.most_small_, ++shell.small_);
      shell.changed_.notify_all();
      if (!shell.gave_up_ && !shell.changed_.wait_for(lock, std::chrono::seconds(10),
                                                      [&] { return shell.most_small_ >= 2; })) {
        shell.gave_up_ = true;
      }
    }
    ~File() {
      std::lock_guard lock(shell.mutex_);
      if (large) {
        shell.beside_large_ = std::max(shell.beside_large_, shell.calls_ - 1);
      } else {
        --shell.small_;
      }
    }
    WatchedShell& shell;
    bool large = false;
  };

  std::shared_ptr<os::DeviceShell> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t calls_ = 0;
  std::size_t small_ = 0;
  std::size_t most_small_ = 0;
  std::size_t beside_large_ = 0;
  bool gave_up_ = false;
  std::map<std::string, int> looks_;
};

class DeviceTreeCopyTest : public DeviceFsTest {
 protected:
  DeviceTreeCopyTest() {
    watched_ = std::make_shared<WatchedShell>(shell_);
    watched_fs_ = std::make_shared<devicefs::DeviceFs>(watched_, runtime::task_pool());
    for (const auto& device : shell_->devices()) {
      (void)watched_fs_->add_top_level({device.parsing_name, device.name, true});
    }
    EXPECT_THAT(watched_fs_->list_dir(path({})), IsOk());
    // Small files before and after a large one, and a folder of small files.
    for (const std::string name : {"a1", "a2", "a3", "a4", "a5", "a6", "c1", "c2", "sub/a7", "sub/a8"}) {
      tree_[name] = "bytes of " + name;
    }
    tree_["big.bin"] = std::string((1 << 20) + 1, 'b');
    for (const auto& [name, bytes] : tree_) dir_.write("local/t/" + name, bytes);
  }
  vfs::TransferEnd on_device(const std::vector<std::string>& names) { return {watched_fs_, "device://", path(names)}; }
  vfs::TransferEnd on_disk(const std::string& relative) {
    return {local_, "local://", (dir_.path() / relative).string()};
  }

  std::shared_ptr<WatchedShell> watched_;
  std::shared_ptr<devicefs::DeviceFs> watched_fs_;
  std::shared_ptr<localfs::LocalFs> local_ = std::make_shared<localfs::LocalFs>(runtime::task_pool());
  std::map<std::string, std::string> tree_;
};

TEST_F(DeviceTreeCopyTest, SmallFilesGoSeveralAtOnceAndALargeOneAlone) {
  vfs::OperationControl control;
  ASSERT_THAT(transfer::copy_across(runtime::task_pool(), on_disk("local/t"), on_device({"Storage", "t"}), control),
              IsOk());
  for (const auto& [name, bytes] : tree_) EXPECT_EQ(read_file(disk("Storage/t/" + name)), bytes) << name;
  EXPECT_GE(watched_->most_small_files(), 2u) << "to the device";
  EXPECT_EQ(watched_->beside_large(), 0u) << "to the device";

  watched_->forget();
  ASSERT_THAT(transfer::copy_across(runtime::task_pool(), on_device({"Storage", "t"}), on_disk("back"), control),
              IsOk());
  for (const auto& [name, bytes] : tree_) EXPECT_EQ(read_file(dir_.path() / "back" / name), bytes) << name;
  EXPECT_GE(watched_->most_small_files(), 2u) << "from the device";
  EXPECT_EQ(watched_->beside_large(), 0u) << "from the device";
  // A listed file is looked up as its stream is opened and once more after its last byte, to prove it did
  // not change meanwhile; its listing stands for the walk's look.
  const auto looks = watched_->looks();
  for (const auto& [name, bytes] : tree_) {
    std::vector<std::string> names{"Storage", "t"};
    for (const auto& part : fs::path(name)) names.push_back(part.string());
    const auto found = looks.find(parsing(names));
    EXPECT_EQ(found == looks.end() ? 0 : found->second, 2) << name;
  }
}

TEST_F(DeviceTreeCopyTest, AFileThatFailsAmongOthersInFlightLeavesNoTree) {
  // The device lands one copy under another name: that file fails, and the tree made so far goes with it.
  os::FakeItemKnobs elsewhere;
  elsewhere.lands_as = "a3 (2)";
  shell_->set_knobs(parsing({"Storage", "t", "a3"}), elsewhere);
  vfs::OperationControl control;
  auto copied = transfer::copy_across(runtime::task_pool(), on_disk("local/t"), on_device({"Storage", "t"}), control);
  ASSERT_THAT(copied, FailsWith(ErrorKind::other));
  EXPECT_THAT(copied.error().message, ::testing::HasSubstr("Destination changed during the operation"));
  EXPECT_FALSE(fs::exists(disk("Storage/t")));
  EXPECT_TRUE(fs::is_empty(disk("Storage")));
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
