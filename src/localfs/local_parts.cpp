#include "localfs/local_parts.h"

#include <utility>

#include "localfs/recycle_bin.h"
#include "os/mounts.h"
#include "os/network_browse.h"
#include "volumes/mount_rules.h"
#include "volumes/volumes.h"

namespace localfs {
namespace {

/// How many resources one browse of the network reads at most: the Network listing keeps 256 rows.
constexpr std::size_t kBrowsedResources = 256;

}  // namespace

LocalParts make_local_parts(const LocalSetup& setup) {
  auto names = std::make_shared<vfs::VolumeNameCache>();
  LocalServices services;
  services.changes = setup.changes;
  services.watcher = setup.watcher;
  services.volumes = std::make_shared<volumes::VolumeService>(setup.probe_pool, volumes::VolumeFacts::system(), names);
  // A breadcrumb made before the sidebar lists the volumes names a mount point as every later one does.
  services.volumes->learn_names();
  services.trash = TrashPlaces::current(services.volumes);
  TrashPlaces trash = *services.trash;

  LocalParts parts;
  parts.local = std::make_shared<LocalFs>(setup.listing_pool, std::move(services));
  parts.recycle_bin = std::make_shared<LocalRecycleBinFs>(std::move(trash));
  parts.volume_names = std::move(names);
  parts.enumerate_network = [] {
    std::vector<vfs::Place> places = volumes::network_mount_places(os::read_mounts());
    for (os::NetworkResource& found : os::browse_network(kBrowsedResources)) {
      places.push_back(vfs::Place{"network", std::move(found.name),
                                  found.local_path ? std::move(*found.local_path) : std::move(found.target_uri)});
    }
    return places;
  };
  return parts;
}

}  // namespace localfs
