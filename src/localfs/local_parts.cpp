#include "localfs/local_parts.h"

#include <utility>

#include "localfs/recycle_bin.h"
#include "os/mounts.h"
#include "volumes/mount_rules.h"
#include "volumes/volumes.h"

namespace localfs {

LocalParts make_local_parts(const LocalSetup& setup) {
  auto names = std::make_shared<vfs::VolumeNameCache>();
  LocalServices services;
  services.changes = setup.changes;
  services.watcher = setup.watcher;
  services.volumes = std::make_shared<volumes::VolumeService>(setup.probe_pool, volumes::VolumeFacts::system(), names);
  services.trash = TrashPlaces::current(services.volumes);
  TrashPlaces trash = *services.trash;

  LocalParts parts;
  parts.local = std::make_shared<LocalFs>(setup.listing_pool, std::move(services));
  parts.recycle_bin = std::make_shared<LocalRecycleBinFs>(std::move(trash));
  parts.volume_names = std::move(names);
  parts.enumerate_network = [] { return volumes::network_mount_places(os::read_mounts()); };
  return parts;
}

}  // namespace localfs
