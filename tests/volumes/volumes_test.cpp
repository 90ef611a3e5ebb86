/*
 * Checks the service that lists mounted volumes with their names, kinds and sizes. The FakeVolumes
 * tests give it invented mounts, labels and disk facts, among them a network mount whose size
 * probe blocks, and check that answers still arrive and that probes do not pile up. The
 * RealVolumes tests compare the service with statvfs and df, using a RAM disk mounted in a child
 * process with its own mount namespace. The last tests build small sysfs and /dev trees to check
 * how removable disks and labels are recognised.
 */
#include "volumes/volumes.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "os/block_devices.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "volumes/mount_rules.h"

namespace volumes {
namespace {

using namespace std::chrono_literals;

/// A probe that never returns until the test lets it go, like statvfs on a stopped NFS server.
class HungMount {
 public:
  std::optional<os::DiskSpace> probe() {
    // Counted before blocking, so that calls() also sees a probe that is still stuck.
    calls_.fetch_add(1);
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a release that came before the wait.
    released_changed_.wait(lock, [&] { return released_; });
    return os::DiskSpace{1, 1};
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // The flag is never reset, so once released every later probe returns at once.
      released_ = true;
    }
    released_changed_.notify_all();
  }
  int calls() const { return calls_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  // Atomic because calls() reads it without taking the mutex while a probe may be counting.
  std::atomic<int> calls_{0};
};

class FakeVolumes : public ::testing::Test {
 protected:
  // One mount for each case: the root, a network mount that hangs, and a removable stick with a
  // label.
  void SetUp() override {
    facts_.read_mounts = [] {
      return std::vector<os::MountEntry>{
          {254, 0, "/", "/", "ext4", "/dev/vda"},
          {0, 70, "/", "/mnt/nas", "nfs4", "nas:/photos"},
          {8, 17, "/", "/media/stick", "vfat", "/dev/sdb1"},
      };
    };
    // Only the probe of "/mnt/nas" blocks. The other two answer with different figures, so a
    // mix-up between mounts would show.
    facts_.disk_space = [this](const std::string& path) -> std::optional<os::DiskSpace> {
      if (path == "/mnt/nas") return hung_->probe();
      if (path == "/") return os::DiskSpace{1000, 400};
      return os::DiskSpace{64, 32};
    };
    facts_.is_removable_disk = [](std::uint32_t major, std::uint32_t minor) { return major == 8 && minor == 17; };
    facts_.labels = [] { return std::map<std::string, std::string>{{"/dev/sdb1", "STICK"}}; };
  }
  void TearDown() override {
    // The release must come first: a probe still waiting on the mount would otherwise occupy its
    // pool thread while the pool shuts down.
    hung_->release();
    pool_.shutdown();
  }

  std::shared_ptr<HungMount> hung_ = std::make_shared<HungMount>();
  runtime::ElasticPool pool_;
  // A test may replace single functions here before it builds its own service.
  VolumeFacts facts_;
};

TEST_F(FakeVolumes, AStoppedNetworkMountIsListedEmptyWithinTheBound) {
  VolumeService service(pool_, facts_);
  // The mount's probe never returns until the test ends: only the bound lets the listing answer.
  auto listing = std::async(std::launch::async, [&] { return service.volumes(); });
  // The listing runs on another thread so that a time limit can be put on it here.
  ASSERT_EQ(listing.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  std::vector<vfs::Volume> rows = listing.get();

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (vfs::Volume{"File System", "/", "/dev/vda", "ext4", 1000, 400, false, "system"}));
  EXPECT_EQ(rows[1], (vfs::Volume{"STICK", "/media/stick", "/dev/sdb1", "vfat", 64, 32, true, "removable"}));
  // Name, source and kind come from the mount table, so they are present although the size probe
  // gave nothing; the sizes are then 0. The rows are in mount point order, which puts the stick
  // before the NAS.
  EXPECT_EQ(rows[2], (vfs::Volume{"nas", "/mnt/nas", "nas:/photos", "nfs4", 0, 0, false, "network"}));
}

TEST_F(FakeVolumes, AHungMountHoldsOneProbeHoweverOftenItIsAsked) {
  VolumeService service(pool_, facts_);
  (void)service.volumes();
  // Together with the listing above, the mount is asked about three times while its first probe is
  // still stuck. The later questions must neither start another probe nor wait without end.
  auto asked = std::async(std::launch::async, [&] {
    std::vector<vfs::Volume> again = service.volumes();
    // A path deep inside the mount leads to the same stuck probe. An unknown size is nullopt here,
    // whereas a volume row shows it as 0.
    EXPECT_FALSE(service.space_usage("/mnt/nas/2024/summer").has_value());
    return again;
  });
  ASSERT_EQ(asked.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  std::vector<vfs::Volume> again = asked.get();
  EXPECT_EQ(again[2].total, 0u);
  EXPECT_EQ(hung_->calls(), 1);

  // Once the mount answers, it is probed afresh.
  hung_->release();
  // Polled, because the stuck probe first has to wake and finish on its own thread. {1, 1} is the
  // figure that HungMount returns after its release.
  EXPECT_TRUE(testing_support::eventually(
      [&] { return service.space_usage("/mnt/nas") == vfs::SpaceUsage{1, 1}; }));
}

TEST_F(FakeVolumes, SpaceUsageAnswersForTheMountThatHoldsThePath) {
  VolumeService service(pool_, facts_);
  // No mount lies on this path apart from "/", so the root's figures answer. The folder need not
  // exist.
  EXPECT_EQ(service.space_usage("/home/someone/deep/folder"), (vfs::SpaceUsage{1000, 400}));
  EXPECT_EQ(service.space_usage("/media/stick/photos"), (vfs::SpaceUsage{64, 32}));
  EXPECT_EQ(service.space_usage("relative"), std::nullopt);
}

TEST_F(FakeVolumes, VolumeNamesFollowTheLastListing) {
  VolumeService service(pool_, facts_);
  // Names are known only after a listing, so a new service has none yet.
  EXPECT_EQ(service.volume_name_of("/media/stick"), std::nullopt);
  (void)service.volumes();
  EXPECT_EQ(service.volume_name_of("/media/stick"), "STICK");
  EXPECT_EQ(service.volume_name_of("/"), "File System");
  // Only the mount point itself has a volume name; folders inside it do not, and case must match
  // exactly.
  EXPECT_EQ(service.volume_name_of("/media/stick/photos"), std::nullopt);
  EXPECT_EQ(service.volume_name_of("/MEDIA/STICK"), std::nullopt);

  // Without the stick in the mount table a new service has no name for it, although the label
  // table still contains its device.
  facts_.read_mounts = [] { return std::vector<os::MountEntry>{{254, 0, "/", "/", "ext4", "/dev/vda"}}; };
  VolumeService later(pool_, facts_);
  (void)later.volumes();
  EXPECT_EQ(later.volume_name_of("/media/stick"), std::nullopt);
}

TEST_F(FakeVolumes, NamesAreLearntWithoutAskingAnyMountForItsSizes) {
  VolumeService service(pool_, facts_);
  service.learn_names();
  // The network mount's probe would hang: learning names never asks for sizes.
  EXPECT_EQ(hung_->calls(), 0);
  // The names are the same as a full listing gives, including "nas", whose size was never asked
  // for.
  EXPECT_EQ(service.volume_name_of("/"), "File System");
  EXPECT_EQ(service.volume_name_of("/media/stick"), "STICK");
  EXPECT_EQ(service.volume_name_of("/mnt/nas"), "nas");
}

// --- the real computer: "/" and a RAM disk mounted in a private mount namespace -----------------------

/// Runs `check` in a child process with a mount namespace of its own, so that what it mounts is seen by
/// nobody else and goes away with it. Gives the child's report: empty when every check held.
std::optional<std::string> in_private_mount_namespace(const std::function<std::string()>& check) {
  // An empty optional means that no pipe or child could be made, which the caller must keep apart
  // from the empty text of a successful check.
  int report[2];
  if (::pipe(report) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  // The child returns its findings through the pipe and leaves by _exit, so the parent's exit
  // handlers and the rest of the test run are not executed a second time.
  if (child == 0) {
    ::close(report[0]);
    std::string text;
    // A new namespace can still share mount events with the old one. Marking the whole tree
    // private, recursively, keeps the test's mounts from spreading back to the machine.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      text = std::string("no private mount namespace can be made here: ") + std::strerror(errno);
    } else {
      text = check();
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  // read returns 0 only when every write end is closed, which is why the parent closed its own
  // before this. Reading comes before waitpid, as a report larger than the pipe's buffer would
  // otherwise block the child for good.
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal may have written nothing, and its empty text would look like
  // success.
  if (!WIFEXITED(status)) return "the checking process ended abnormally";
  return text;
}

/// `df -B1 --output=size,avail` of a path, as "size avail".
std::string df_figures(const std::string& path) {
  // tail drops the header line. The quotes keep a path with a space, such as the RAM disk's, in
  // one argument.
  std::string command = "df -B1 --output=size,avail '" + path + "' 2>/dev/null | tail -n 1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  std::istringstream fields(out);
  // If df prints no numbers, both stay 0 and the result is "0 0".
  std::uint64_t size = 0, avail = 0;
  fields >> size >> avail;
  return std::to_string(size) + " " + std::to_string(avail);
}

TEST(RealVolumes, TheRootFolderIsOnAListedVolume) {
  // This reads the machine's real mount table, which may have no entry for "/", as in a chroot.
  // The root must be found and shown first even there.
  std::vector<os::MountEntry> table = VolumeFacts::system().read_mounts();
  std::optional<os::MountEntry> root = mount_holding(table, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->mount_point, "/");
  std::vector<os::MountEntry> shown = shown_mounts(table);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().mount_point, "/");
}

TEST(RealVolumes, RootAndAMountedRamDiskWithTheirSizes) {
  // Mounting and making a namespace need privileges, so without root the test fails visibly
  // instead of passing unchecked.
  if (::geteuid() != 0) GTEST_FAIL() << "mounting needs root";
  testing_support::TempDir temp;
  // The space in the name is written as \040 in the kernel's mount table, so the name check below
  // also covers unescaping on a real mount.
  std::string point = temp.str() + "/ram disk";
  std::filesystem::create_directory(point);

  // The body runs in a forked child, where a failed gtest assertion would not reach the parent.
  // Problems are therefore collected as text and returned.
  std::optional<std::string> report = in_private_mount_namespace([&]() -> std::string {
    if (::mount("plovik-test", point.c_str(), "tmpfs", 0, "size=8m") != 0) {
      return std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
    }
    // Created inside the child, because threads started before a fork do not exist after it.
    runtime::ElasticPool pool;
    VolumeService service(pool, VolumeFacts::system());
    std::vector<vfs::Volume> rows = service.volumes();
    std::ostringstream problems;
    auto check_row = [&](const std::string& path, const std::string& name, const std::string& kind) {
      // Stays null when no row has this path. That is reported and ends the check of this row, as
      // there is nothing to compare.
      const vfs::Volume* row = nullptr;
      for (const vfs::Volume& candidate : rows) {
        if (candidate.path == path) row = &candidate;
      }
      if (row == nullptr) {
        problems << path << " is not listed; ";
        return;
      }
      std::string figures = std::to_string(row->total) + " " + std::to_string(row->free);
      // Free space on "/" moves while other programs write; the RAM disk is ours alone.
      if (path != "/" && figures != df_figures(path)) {
        problems << path << ": " << figures << " but df says " << df_figures(path) << "; ";
      }
      struct statvfs figures_now {};
      ::statvfs(path.c_str(), &figures_now);
      // f_blocks counts units of f_frsize, so their product is the size in bytes. A total is
      // stable enough to compare even for "/".
      if (row->total != figures_now.f_blocks * figures_now.f_frsize) problems << path << " total differs; ";
      if (!name.empty() && row->name != name) problems << path << " named " << row->name << "; ";
      if (row->kind != kind) problems << path << " kind " << row->kind << "; ";
    };
    // The empty name skips the name check, since the root may have a label on the machine running
    // the test.
    check_row("/", "", "system");
    check_row(point, "ram disk", "fixed");
    std::string root_figures = df_figures("/");
    std::optional<vfs::SpaceUsage> usr = service.space_usage("/usr");
    // Only the size before the space is compared, as free space may change meanwhile. This expects
    // "/usr" to be on the same file system as "/".
    if (!usr || root_figures.substr(0, root_figures.find(' ')) != std::to_string(usr->total)) {
      problems << "space usage of /usr differs from df; ";
    }
    // "inside" was never created: the answer depends on which mount holds the path, not on whether
    // the path exists.
    std::optional<vfs::SpaceUsage> ram = service.space_usage(point + "/inside");
    if (!ram || std::to_string(ram->total) + " " + std::to_string(ram->free) != df_figures(point)) {
      problems << "space usage of the RAM disk differs from df; ";
    }
    if (service.volume_name_of(point) != "ram disk") problems << "no volume name at the mount point; ";
    // No pseudo file system of the running machine may appear among the volumes.
    for (const vfs::Volume& row : rows) {
      if (row.path.starts_with("/proc") || row.path.starts_with("/sys") || row.file_system == "devpts") {
        problems << row.path << " is a system mount; ";
      }
    }
    pool.shutdown();
    return problems.str();
  });
  // Checked before the dereference below: it tells a child that never started from one that
  // reported problems.
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, "");
}

TEST(RemovableDisks, FromSysfsAttributesAndTheUsbBus) {
  testing_support::TempDir sysfs;
  namespace fs = std::filesystem;
  // A partition of a disk that says it is removable, a USB disk that says it is not, a fixed disk.
  sysfs.write("devices/pci0/ata1/block/sda/removable", "0\n");
  sysfs.write("devices/pci0/ata1/block/sda/sda1/partition", "1\n");
  sysfs.write("devices/pci0/mmc0/block/mmcblk0/removable", "1\n");
  sysfs.write("devices/pci0/mmc0/block/mmcblk0/mmcblk0p1/partition", "1\n");
  sysfs.write("devices/pci0/usb2/2-1/block/sdb/removable", "0\n");
  sysfs.write("devices/pci0/usb2/2-1/block/sdb/sdb1/partition", "1\n");
  fs::create_directories(sysfs.path() / "dev/block");
  // As in the real sysfs, dev/block/MAJOR:MINOR is a relative link into the device tree, and the
  // path it resolves to shows the disk and the bus.
  fs::create_directory_symlink("../../devices/pci0/ata1/block/sda/sda1", sysfs.path() / "dev/block/8:1");
  fs::create_directory_symlink("../../devices/pci0/mmc0/block/mmcblk0/mmcblk0p1", sysfs.path() / "dev/block/179:1");
  fs::create_directory_symlink("../../devices/pci0/usb2/2-1/block/sdb/sdb1", sysfs.path() / "dev/block/8:17");
  fs::create_directory_symlink("../../devices/pci0/mmc0/block/mmcblk0", sysfs.path() / "dev/block/179:0");

  // A partition has no `removable` file of its own here, so the answer comes from the disk folder
  // above it, which says 0 for sda and 1 for mmcblk0.
  EXPECT_FALSE(os::is_removable_block_device(8, 1, sysfs.str()));
  EXPECT_TRUE(os::is_removable_block_device(179, 1, sysfs.str()));
  EXPECT_TRUE(os::is_removable_block_device(179, 0, sysfs.str()));
  // sdb itself says 0, but its resolved path runs through "usb2", and that is enough to count as
  // removable.
  EXPECT_TRUE(os::is_removable_block_device(8, 17, sysfs.str()));
  // There is no link for 0:23, as with mounts that have no block device, and the answer is then
  // false.
  EXPECT_FALSE(os::is_removable_block_device(0, 23, sysfs.str()));
}

TEST(DeviceLabels, ResolvedLinksWithUdevEscapesUndone) {
  testing_support::TempDir dev;
  namespace fs = std::filesystem;
  dev.write("sdb1", "");
  fs::create_directories(dev.path() / "disk/by-label");
  // The name contains the udev escape \x20 for a space, with the C++ literal doubling its
  // backslash. From disk/by-label the target leads two levels up to "sdb1".
  fs::create_symlink("../../sdb1", dev.path() / "disk/by-label/My\\x20Stick");
  std::map<std::string, std::string> labels = os::block_device_labels((dev.path() / "disk/by-label").string());
  // The key is the resolved device path and not the link, so it can be matched with the source
  // field of a mount.
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{(dev.path() / "sdb1").string(), "My Stick"}}));
  // A missing label folder gives an empty map, not an error.
  EXPECT_TRUE(os::block_device_labels(dev.str() + "/missing").empty());
}

}  // namespace
}  // namespace volumes
