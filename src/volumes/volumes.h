#pragma once
/// The volumes of this computer and the space of the volume that holds a path, for the sidebar, This PC
/// and the disk-usage display. Every call builds its answer afresh from the mount table; only the names of
/// the last listing are kept (in the shared `vfs::VolumeNameCache` that the router reads), so that a folder
/// at a mount point can be shown by its volume's name.
///
/// Both queries only inform the interface: they never fail and never wait long. A mount whose size cannot
/// be read in time (a stopped NFS server, a dead sshfs) is listed with its size fields empty, and the probe
/// left running on it is the only one for that mount until it returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/disk_space.h"
#include "os/mounts.h"
#include "runtime/pool.h"
#include "vfs/names.h"
#include "vfs/interface_records.h"
#include "volumes/probe_guard.h"

namespace volumes {

/// How long a volume listing waits for the sizes of its mounts, all probed at once.
inline constexpr std::chrono::milliseconds kVolumeProbeTime{1500};
/// How long a space query waits for its volume.
inline constexpr std::chrono::milliseconds kSpaceUsageTime{3000};

/// Where the facts come from; `system()` reads this computer, tests pass their own.
struct VolumeFacts {
  /// The mount table; this computer's always has "/" (see `with_root_mount`).
  std::function<std::vector<os::MountEntry>()> read_mounts;
  /// May block for ever on a hung mount; it is always run on an abandonable thread.
  std::function<std::optional<os::DiskSpace>(const std::string& path)> disk_space;
  std::function<bool(std::uint32_t major, std::uint32_t minor)> is_removable_disk;
  /// Device path to file system label.
  std::function<std::map<std::string, std::string>()> labels;

  static VolumeFacts system();
};

class VolumeService {
 public:
  /// Probes run on `pool`, which must outlive every probe (the process's task pool does). Each listing
  /// replaces the content of `names`.
  VolumeService(runtime::ElasticPool& pool, VolumeFacts facts,
                std::shared_ptr<vfs::VolumeNameCache> names = std::make_shared<vfs::VolumeNameCache>());

  /// One row per shown mount (see `shown_mounts`), in byte order of mount points: name (label, mount
  /// point's last component, or "File System" for "/"), path (the mount point), device (the mount's
  /// source), file system type, total and free bytes (0 when not read within `kVolumeProbeTime`), the
  /// removable flag and the kind. Replaces the kept names with those of this listing. Never fails.
  std::vector<vfs::Volume> volumes();

  /// Total and free bytes of the file system that holds `path` (an absolute path in canonical form, links
  /// resolved), or none when they cannot be read within `kSpaceUsageTime`. The mount is found in the mount
  /// table by text and its mount point is probed, so a hung mount is never touched on the caller's thread.
  std::optional<vfs::SpaceUsage> space_usage(const std::string& path);

  /// Reads the names of the shown mounts as `volumes` gives them, without asking any mount for its sizes,
  /// and keeps them: what the program's first breadcrumbs are named from, before the sidebar lists the
  /// volumes. Never fails.
  void learn_names();

  /// The name the last `volumes` or `learn_names` call gave the volume mounted exactly at `path`; none
  /// before the first call and for any other path.
  std::optional<std::string> volume_name_of(const std::string& path) const { return names_->lookup(path); }

  /// The names of the last listing, by exact mount point.
  std::shared_ptr<const vfs::VolumeNameCache> names() const { return names_; }

 private:
  VolumeFacts facts_;
  ProbeGuard probes_;
  std::shared_ptr<vfs::VolumeNameCache> names_;
};

}  // namespace volumes
