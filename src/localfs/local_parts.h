#pragma once
/// The local disk's part of the application: the local location with its shared services, built in one
/// place so that the program's setup only hands them on to the router.

#include <functional>
#include <memory>
#include <vector>

#include "localfs/local_fs.h"
#include "runtime/pool.h"
#include "vfs/interface_records.h"
#include "vfs/names.h"
#include "vfs/vfs.h"
#include "volumes/change_sets.h"
#include "watcher/folder_watcher.h"

namespace localfs {

/// What the setup already has.
struct LocalSetup {
  /// Runs the producers of streamed listings; must outlive the location (the blocking pool does).
  runtime::WorkerPool& listing_pool;
  /// Runs the size probes of mounts, which may hang for ever; must outlive them (the task pool does).
  runtime::ElasticPool& probe_pool;
  /// The change sets the folder watcher fills; empty: every take answers unknown.
  std::shared_ptr<volumes::WatchState> changes;
  /// The running folder watcher; empty: nothing is watched.
  std::shared_ptr<watcher::WatchLink> watcher;
};

/// The router's members for the local disk, named and typed as in `router::RouterParts`.
struct LocalParts {
  std::shared_ptr<vfs::Vfs> local;
  /// The user's trashes as the "recycle-bin://" location, over the same trashes as `local`.
  std::shared_ptr<vfs::Vfs> recycle_bin;
  /// Filled by each volume listing of `local`.
  std::shared_ptr<const vfs::VolumeNameCache> volume_names;
  /// The mounted network file systems as places of kind "network" (`volumes::network_mount_places` of
  /// this computer's mount table, read afresh at each call; nothing on the mounts is touched), then what
  /// the desktop's network browsing finds (`os::browse_network`), each with its mounted folder's local path
  /// when it has one, else its target URI ("smb://server/"). Blocking: the browse may take seconds.
  std::function<std::vector<vfs::Place>()> enumerate_network;
};

/// The local location of this computer: its volumes from /proc/self/mountinfo, statvfs and sysfs, its
/// places from the user's folders and bookmarks, its change sets from `setup`; its trashes and the Recycle
/// Bin are this process's user's (`TrashPlaces::current`).
LocalParts make_local_parts(const LocalSetup& setup);

}  // namespace localfs
