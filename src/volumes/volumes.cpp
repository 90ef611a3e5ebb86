/*
 * Builds the volume rows, the volume names and the space figures from the mount table and the
 * functions in `VolumeFacts`. A listing starts the size probes of all shown mounts, then fills the
 * rows while waiting for them, and finally replaces the shared names. Space queries go through the
 * same probe guard with the mount point as key, so they join a probe that a listing has left
 * running, and the other way round.
 */
#include "volumes/volumes.h"

#include <utility>

#include "os/block_devices.h"
#include "os/files.h"
#include "volumes/mount_rules.h"

namespace volumes {

VolumeFacts VolumeFacts::system() {
  VolumeFacts facts;
  facts.read_mounts = [] {
    // The device numbers of "/" are handed to `with_root_mount` along with the table; when the
    // folder cannot be read, a default `DeviceNumber` goes in their place.
    os::SysResult<os::FileStatus> root = os::stat_at(os::kCurrentFolder, "/", os::LinkMode::follow);
    DeviceNumber device = root ? DeviceNumber{root->device_major, root->device_minor} : DeviceNumber{};
    return with_root_mount(os::read_mounts(), device);
  };
  facts.disk_space = [](const std::string& path) { return os::disk_space(path); };
  facts.is_removable_disk = [](std::uint32_t major, std::uint32_t minor) {
    return os::is_removable_block_device(major, minor);
  };
  facts.labels = [] { return os::block_device_labels(); };
  return facts;
}

VolumeService::VolumeService(runtime::ElasticPool& pool, VolumeFacts facts,
                             std::shared_ptr<vfs::VolumeNameCache> names)
    : facts_(std::move(facts)), probes_(pool), names_(std::move(names)) {}

std::vector<vfs::Volume> VolumeService::volumes() {
  std::vector<os::MountEntry> mounts = shown_mounts(facts_.read_mounts());

  // Every size is asked for at once, so one hung mount costs the listing one wait, not one per mount.
  auto deadline = ProbeGuard::Clock::now() + kVolumeProbeTime;
  std::vector<ProbeGuard::Pending> sizes;
  sizes.reserve(mounts.size());
  for (const os::MountEntry& mount : mounts) {
    // The probe holds its own copies of the function and the path, since it may outlive this
    // listing and even the service.
    sizes.push_back(probes_.start(mount.mount_point, [disk_space = facts_.disk_space, path = mount.mount_point] {
      return disk_space(path);
    }));
  }

  // Labels are read while the probes run, so this time counts toward their deadline too.
  std::map<std::string, std::string> labels = facts_.labels();
  std::vector<vfs::Volume> rows;
  rows.reserve(mounts.size());
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const os::MountEntry& mount = mounts[i];
    bool network = is_network_file_system(mount.file_system);
    // Only block devices have a sysfs entry; network mounts are never removable.
    bool removable_disk = !network && mount.major != 0 && facts_.is_removable_disk(mount.major, mount.minor);
    auto label = labels.find(mount.source);

    vfs::Volume row;
    row.name = volume_name(mount, label == labels.end() ? std::string_view() : std::string_view(label->second));
    row.path = mount.mount_point;
    row.device = mount.source;
    row.file_system = mount.file_system;
    row.kind = volume_kind(mount, removable_disk);
    row.removable = row.kind == "optical" || row.kind == "removable";
    // `sizes[i]` belongs to `mounts[i]`, and all waits share one deadline. If the first mount
    // hangs for the whole 1500 ms, the later waits return at once, still with the sizes of the
    // probes that have ended by then.
    if (std::optional<os::DiskSpace> space = sizes[i].wait(deadline)) {
      row.total = space->total;
      row.free = space->free;
    }
    rows.push_back(std::move(row));
  }

  std::map<std::string, std::string> names;
  // The map is filled from the finished rows and handed over whole, so a volume that is gone since
  // the last listing loses its name.
  for (const vfs::Volume& row : rows) names[row.path] = row.name;
  names_->replace(std::move(names));
  return rows;
}

// Names come from the same mounts, labels and `volume_name` call as in `volumes`, so a later
// listing changes a name only when the mounts or labels have changed. No probe is started, so a
// hung mount's size cannot delay this.
void VolumeService::learn_names() {
  const std::map<std::string, std::string> labels = facts_.labels();
  std::map<std::string, std::string> names;
  for (const os::MountEntry& mount : shown_mounts(facts_.read_mounts())) {
    auto label = labels.find(mount.source);
    names[mount.mount_point] =
        volume_name(mount, label == labels.end() ? std::string_view() : std::string_view(label->second));
  }
  names_->replace(std::move(names));
}

std::optional<vfs::SpaceUsage> VolumeService::space_usage(const std::string& path) {
  // Taken before the mount table is read, so reading it uses up part of the 3000 ms.
  auto deadline = ProbeGuard::Clock::now() + kSpaceUsageTime;
  std::optional<os::MountEntry> mount = mount_holding(facts_.read_mounts(), path);
  if (!mount) return std::nullopt;
  // The mount point answers for every path on it, so every caller asking about a mount (listings and
  // space queries alike) shares its one probe.
  ProbeGuard::Pending pending = probes_.start(
      mount->mount_point, [disk_space = facts_.disk_space, point = mount->mount_point] { return disk_space(point); });
  std::optional<os::DiskSpace> space = pending.wait(deadline);
  if (!space) return std::nullopt;
  return vfs::SpaceUsage{space->total, space->free};
}

}  // namespace volumes
