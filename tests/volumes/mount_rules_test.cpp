/*
 * Checks the rules that turn the kernel's mount table into the volumes a user sees. Text in
 * mountinfo format is parsed into entries, a root entry is added where the table has none, and
 * shown_mounts then filters and sorts the result. On such entries the tests also check which mount
 * holds a path, what kind and name a volume gets, and which mounts become network places. The
 * tables are built by hand, so nothing depends on the mounts of the machine running the tests.
 */
#include "volumes/mount_rules.h"

#include <gtest/gtest.h>

#include "os/mounts.h"

namespace volumes {
namespace {

// Entries made with the defaults share device 0:1 and root "/". shown_mounts takes equal device
// and root for a duplicate, so tables that go through it need numbers of their own.
os::MountEntry mount(std::string point, std::string type, std::uint32_t major = 0, std::uint32_t minor = 1,
                     std::string root = "/", std::string source = "src") {
  return {major, minor, std::move(root), std::move(point), std::move(type), std::move(source)};
}

std::vector<std::string> points(const std::vector<os::MountEntry>& mounts) {
  std::vector<std::string> out;
  for (const auto& m : mounts) out.push_back(m.mount_point);
  return out;
}

TEST(Mountinfo, ReadsFieldsPastOptionalTagsAndUndoesEscapes) {
  // The first line has no optional tags before the lone "-" and the second has two, so the type
  // must be found after that separator and not at a fixed column. The garbage line and the one
  // with device "x:1" are skipped, leaving three entries of five lines.
  std::string text =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue\n"
      "garbage line\n"
      "40 27 0:44 / /srv/share rw - fuse.sshfs user@host:/data rw\n"
      "41 27 x:1 / /bad rw - ext4 /dev/x rw\n";
  std::vector<os::MountEntry> entries = os::parse_mountinfo(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (os::MountEntry{254, 0, "/", "/", "ext4", "/dev/vda"}));
  EXPECT_EQ(entries[1], (os::MountEntry{98, 0, "/mnt1", "/mnt/my disk", "ext3", "/dev/root"}));
  EXPECT_EQ(entries[2].file_system, "fuse.sshfs");
  EXPECT_EQ(entries[2].source, "user@host:/data");
}

TEST(Mountinfo, EscapesOfEverySeparator) {
  EXPECT_EQ(os::unescape_mount_field("a\\040b\\011c\\012d\\134e"), "a b\tc\nd\\e");
  // An escape needs three octal digits after the backslash. Two digits at the end of the text, or
  // digits such as 999, are left as they are.
  EXPECT_EQ(os::unescape_mount_field("trailing\\04"), "trailing\\04");
  EXPECT_EQ(os::unescape_mount_field("not\\999octal"), "not\\999octal");
}

TEST(RootMount, StandsInWhereTheRootFolderIsNoMountPoint) {
  // The table as a chroot on /dev/vda sees it: only what was mounted inside, one a bind of a folder of the
  // root's own disk.
  std::string text =
      "46 28 0:41 / /proc rw,relatime - proc proc rw\n"
      "47 28 254:0 /work/src /mnt/src rw,relatime - ext4 /dev/vda rw\n"
      "48 28 0:50 / /tmp rw,nosuid - tmpfs tmpfs rw\n";
  // The device 254:0 given for the root is also that of "/mnt/src", so the new entry takes over
  // that mount's type "ext4" and source "/dev/vda". Its own root field stays empty.
  std::vector<os::MountEntry> table = with_root_mount(os::parse_mountinfo(text), {254, 0});
  std::vector<os::MountEntry> shown = shown_mounts(table);
  EXPECT_EQ(points(shown), (std::vector<std::string>{"/", "/mnt/src", "/tmp"}));
  EXPECT_EQ(shown[0], (os::MountEntry{254, 0, "", "/", "ext4", "/dev/vda"}));
  EXPECT_EQ(volume_name(shown[0], ""), "File System");
  EXPECT_EQ(volume_kind(shown[0], false), "system");
  // The added entry also serves path lookups, so a path under no other mount, such as
  // "/root/notes", still finds a holder.
  EXPECT_EQ(mount_holding(table, "/")->mount_point, "/");
  EXPECT_EQ(mount_holding(table, "/root/notes")->mount_point, "/");
  EXPECT_EQ(mount_holding(table, "/tmp/x")->mount_point, "/tmp");

  // A root on a device that no listed mount shares still shows; its type and source are unknown.
  std::vector<os::MountEntry> alone = with_root_mount(os::parse_mountinfo(text), {8, 1});
  // Three parsed mounts plus the added root, which is placed first.
  ASSERT_EQ(alone.size(), 4u);
  EXPECT_EQ(alone[0], (os::MountEntry{8, 1, "", "/", "", ""}));
  EXPECT_EQ(points(shown_mounts(alone)), (std::vector<std::string>{"/", "/mnt/src", "/tmp"}));

  // Where "/" is mounted, the table stays as it is, even when its device differs from the one given.
  std::vector<os::MountEntry> usual = {mount("/", "ext4", 254, 0), mount("/tmp", "tmpfs", 0, 50)};
  EXPECT_EQ(with_root_mount(usual, {0, 30}), usual);
}

TEST(ShownMounts, LeavesOutPseudoSystemFoldersStackedAndBindDuplicates) {
  std::vector<os::MountEntry> table = {
      mount("/proc", "proc"),
      mount("/", "ext4", 254, 0),
      mount("/dev/shm", "tmpfs", 0, 23),
      mount("/run/user/0", "tmpfs", 0, 30),
      mount("/run/media/u/STICK", "vfat", 8, 17),
      mount("/sys/fs/cgroup", "tmpfs", 0, 28),
      mount("/mnt/ram", "tmpfs", 0, 40),
      mount("/mnt/ram", "tmpfs", 0, 41),                // stacked: this one is on top
      mount("/srv/bind", "ext4", 254, 0),                // same device and root as "/": a bind duplicate
      mount("/home", "btrfs", 0, 50, "/@home"),          // btrfs subvolumes share the device number
      mount("/snapshots", "btrfs", 0, 50, "/@snapshots"),
      mount("/mnt/stats", "cgroup2", 0, 60),
      mount("/mnt/nfs", "nfs4", 0, 70, "/", "srv:/export"),
  };
  std::vector<os::MountEntry> shown = shown_mounts(table);
  // The result is sorted by mount point, not in table order. "/run/media/u/STICK" stays although
  // "/run/user/0" is left out, so "/run" is not excluded as a whole.
  EXPECT_EQ(points(shown), (std::vector<std::string>{"/", "/home", "/mnt/nfs", "/mnt/ram", "/run/media/u/STICK",
                                                     "/snapshots"}));
  // Index 3 is "/mnt/ram". Minor 41 proves that the later of the two stacked mounts was kept.
  EXPECT_EQ(shown[3].minor, 41u);
}

TEST(ShownMounts, BindOfAnotherFolderStays) {
  // Both entries are on device 254:0, but their roots "/" and "/var/www" differ, so the second
  // shows another folder and is no duplicate.
  std::vector<os::MountEntry> table = {mount("/", "ext4", 254, 0), mount("/srv/www", "ext4", 254, 0, "/var/www")};
  EXPECT_EQ(points(shown_mounts(table)), (std::vector<std::string>{"/", "/srv/www"}));
}

TEST(MountHolding, LongestMountPointAtComponentBoundaries) {
  std::vector<os::MountEntry> table = {mount("/", "ext4"), mount("/a", "tmpfs"), mount("/a/b", "nfs")};
  struct Case {
    std::string path;
    std::string expected;
  };
  // A prefix counts only when it ends at a slash or at the end of the path: "/ab" is not inside
  // "/a", and "/a/bc" is inside "/a" but not "/a/b". A trailing slash does not change the answer.
  for (const Case& c : {Case{"/", "/"}, Case{"/ab", "/"}, Case{"/a", "/a"}, Case{"/a/", "/a"}, Case{"/a/bc", "/a"},
                        Case{"/a/b/c/d", "/a/b"}}) {
    std::optional<os::MountEntry> found = mount_holding(table, c.path);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->mount_point, c.expected) << c.path;
  }
  // Without a leading slash, or without any mounts, there is no holder, and the answer is empty
  // rather than a guess of "/".
  EXPECT_FALSE(mount_holding(table, "relative/path"));
  EXPECT_FALSE(mount_holding({}, "/x"));
}

TEST(MountHolding, TheMountOnTopWins) {
  // Two mounts share the point "/m". The later table entry covers the earlier one, so it answers
  // for the paths below.
  std::vector<os::MountEntry> table = {mount("/", "ext4"), mount("/m", "ext4", 8, 1), mount("/m", "nfs", 0, 9)};
  EXPECT_EQ(mount_holding(table, "/m/x")->file_system, "nfs");
}

TEST(VolumeKinds, FromTypeAndDisk) {
  // The mount point "/" decides before the disk does: even on a removable disk it is "system".
  EXPECT_EQ(volume_kind(mount("/", "ext4"), true), "system");
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "fuse.rclone"}) {
    EXPECT_TRUE(is_network_file_system(type)) << type;
    EXPECT_EQ(volume_kind(mount("/net", type), false), "network") << type;
  }
  // A "fuse" prefix alone does not make a network file system; only particular subtypes such as
  // "fuse.sshfs" do.
  for (const char* type : {"fuseblk", "fuse", "fuse.gocryptfs", "ext4", "tmpfs", "vfat"}) {
    EXPECT_FALSE(is_network_file_system(type)) << type;
  }
  EXPECT_EQ(volume_kind(mount("/media/cd", "iso9660"), false), "optical");
  EXPECT_EQ(volume_kind(mount("/media/dvd", "udf"), false), "optical");
  // The second argument tells whether the disk is removable. It separates "removable" from "fixed"
  // once the root, network and optical cases are ruled out.
  EXPECT_EQ(volume_kind(mount("/media/usb", "vfat"), true), "removable");
  EXPECT_EQ(volume_kind(mount("/data", "ext4"), false), "fixed");
}

TEST(VolumeNames, LabelElseLastComponentElseFileSystem) {
  EXPECT_EQ(volume_name(mount("/", "ext4"), ""), "File System");
  // A label wins even for the root, whose fallback name is "File System".
  EXPECT_EQ(volume_name(mount("/", "ext4"), "rootfs"), "rootfs");
  EXPECT_EQ(volume_name(mount("/run/media/u/STICK", "vfat"), ""), "STICK");
  EXPECT_EQ(volume_name(mount("/mnt/my disk", "ext4"), "Backup"), "Backup");
}

TEST(NetworkMountPlaces, OnlyShownNetworkMountsInMountPointOrder) {
  // The sshfs mount precedes the NFS one here, yet "nas" comes first in the result because the
  // order is by mount point. "nfsd" below "/proc" is not a shown mount, and "fuseblk" is shown but
  // not a network type.
  std::vector<os::MountEntry> table = {mount("/", "ext4", 254, 0),      mount("/mnt/ssh", "fuse.sshfs", 0, 52),
                                       mount("/mnt/nas", "nfs4", 0, 50), mount("/mnt/ntfs", "fuseblk", 8, 1),
                                       mount("/proc/fs/nfsd", "nfsd", 0, 60)};
  EXPECT_EQ(network_mount_places(table), (std::vector<vfs::Place>{{"network", "nas", "/mnt/nas"},
                                                                  {"network", "ssh", "/mnt/ssh"}}));
  EXPECT_TRUE(network_mount_places({}).empty());
}

}  // namespace
}  // namespace volumes
