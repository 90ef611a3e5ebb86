// The local location's trash: recoverable moves with their records, and the plain move, restore and
// emptying of the user's trashes.

#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "base/path_segments.h"
#include "localfs/local_fs.h"
#include "localfs/local_copy.h"
#include "localfs/local_fs_internal.h"
#include "localfs/trash_internal.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/file_identity.h"
#include "operations_support/staging.h"
#include "os/mounts.h"
#include "volumes/mount_rules.h"

namespace localfs {

namespace detail {

base::Result<std::vector<os::TrashedItem>> read_trash(const TrashPlaces& places) {
  return os::list_trash(places.config, places.topdirs ? places.topdirs() : std::vector<std::string>());
}

vfs::RecycleItem recycle_item(const os::TrashedItem& item) {
  return vfs::RecycleItem{item.id, item.name, item.origin_folder, item.deleted};
}

std::string former_path(std::string_view origin_folder, std::string_view name) {
  std::string path(origin_folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string same_path_key(std::string_view path) {
  std::string key;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    at = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

base::Error prefixed(const base::Error& error, std::string_view prefix) {
  return base::Error{error.kind, std::string(prefix) + error.message};
}

base::Status restore_items(const os::TrashConfig& config, const std::vector<os::TrashedItem>& items,
                           vfs::TakenName taken) {
  /// The most "(copy N)" names an item kept beside a taken name tries before it gives up.
  constexpr int kCopyNames = 10'000;
  struct Planned {
    const os::TrashedItem* item;
    int origin;
    std::string target;
  };
  std::map<std::string, os::UniqueFd> origins;  // by topdir, NUL and origin folder
  std::set<std::string> targets;
  std::vector<Planned> planned;
  for (const os::TrashedItem& item : items) {
    if (auto restorable = os::check_restorable(item); !restorable) return restorable;
    std::string target = former_path(item.origin_folder, item.name);
    if (!targets.insert(target).second) {
      return base::fail(base::ErrorKind::invalid_input, target + ": two items would be restored to this path");
    }
    std::string origin_key = item.topdir;
    origin_key += '\0';
    origin_key += item.origin_folder;
    auto origin = origins.find(origin_key);
    if (origin == origins.end()) {
      auto opened = os::open_restore_origin(item);
      if (!opened) return base::fail(std::move(opened.error()));
      origin = origins.emplace(std::move(origin_key), std::move(*opened)).first;
    }
    if (os::stat_at(origin->second.get(), item.name, os::LinkMode::no_follow)) {
      if (taken == vfs::TakenName::refuse) return base::fail(os::restore_target_taken(target));
      if (taken == vfs::TakenName::skip) continue;
    }
    planned.push_back(Planned{&item, origin->second.get(), std::move(target)});
  }
  // Each name is settled by the rename that never replaces, the only test that cannot be outrun: a name
  // taken since the check (or at it, keeping both) answers already_exists and the next one is tried.
  os::TrashRestore restore(config, {});
  for (const Planned& step : planned) {
    const os::TrashedItem& item = *step.item;
    base::Status restored = restore.restore_at(item, step.origin);
    for (int attempt = 1; !restored && restored.error().kind == base::ErrorKind::already_exists &&
                          taken == vfs::TakenName::keep_both;
         ++attempt) {
      if (attempt > kCopyNames) {
        return base::fail(base::ErrorKind::limit, step.target + ": no free name was found for it");
      }
      restored = restore.restore_at(item, step.origin, base::copy_name(item.name, attempt));
    }
    if (!restored && restored.error().kind == base::ErrorKind::already_exists && taken == vfs::TakenName::skip) {
      continue;
    }
    if (!restored) return restored;
  }
  return {};
}

}  // namespace detail

using detail::prefixed;
using detail::same_path_key;

TrashPlaces TrashPlaces::current(std::shared_ptr<volumes::VolumeService> volumes) {
  TrashPlaces places;
  places.config = os::current_trash_config();
  places.topdirs = [volumes = std::move(volumes)] {
    // Every mount an item can be trashed on, not just those shown as volumes: an item moved to the trash of
    // /dev/shm or /run/user/... must be listed too. The last line per mount point is the mount on top.
    std::map<std::string, os::MountEntry> on_top;
    for (os::MountEntry& mount : os::read_mounts()) on_top[mount.mount_point] = std::move(mount);
    std::vector<std::string> topdirs;
    for (const auto& [point, mount] : on_top) {
      if (volumes::is_pseudo_file_system(mount.file_system)) continue;
      // A stopped server would hang the first read of its trash: read it only once the mount answered.
      if (volumes::is_network_file_system(mount.file_system) && (!volumes || !volumes->space_usage(point))) continue;
      topdirs.push_back(point);
    }
    return topdirs;
  };
  return places;
}

std::size_t recover_trashes(const TrashPlaces& places) {
  return os::recover_trashes(places.config, places.topdirs ? places.topdirs() : std::vector<std::string>());
}

TrashPlaces LocalFs::trash_places() const {
  return services_.trash ? *services_.trash : TrashPlaces::current(services_.volumes);
}

vfs::TrashOutcome LocalFs::trash_recoverable_many(const std::vector<std::string>& paths) {
  return trash_with_records(paths, [&](const os::TrashConfig& config, std::size_t i, os::TrashPlacement& placed) {
    auto system = detail::system_path(paths[i]);
    if (!system) return base::Status(base::fail(system.error()));
    return os::move_to_trash(config, *system, {}, &placed);
  });
}

vfs::TrashOutcome LocalFs::trash_listed_many(const std::vector<vfs::FileMeta>& listed) {
  std::vector<std::string> paths;
  paths.reserve(listed.size());
  for (const vfs::FileMeta& entry : listed) paths.push_back(entry.path);
  return trash_with_records(paths, [&](const os::TrashConfig& config, std::size_t i, os::TrashPlacement& placed) {
    auto system = detail::system_path(paths[i]);
    if (!system) return base::Status(base::fail(system.error()));
    auto expected = [&entry = listed[i]](const os::FileStatus& status) { return detail::is_listed_item(entry, status); };
    return os::move_to_trash(config, *system, expected, &placed);
  });
}

vfs::TrashOutcome LocalFs::trash_with_records(const std::vector<std::string>& paths, const TrashMove& move) {
  const TrashPlaces places = trash_places();
  vfs::TrashOutcome outcome;
  // A trash whose records cannot be read would take items it cannot give back: nothing moves.
  if (auto readable = detail::read_trash(places); !readable) {
    outcome.failures.push_back(
        {readable.error().kind, "cannot read trash recovery identities: " + readable.error().message});
    return outcome;
  }

  std::vector<std::pair<const std::string*, os::TrashPlacement>> moved;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    os::TrashPlacement placed;
    base::Status done = move(places.config, i, placed);
    if (!done) {
      outcome.failures.push_back({done.error().kind, "cannot move " + path + " to trash: " + done.error().message});
      continue;
    }
    moved.emplace_back(&path, std::move(placed));
  }

  auto after = detail::read_trash(places);
  if (!after) {
    outcome.failures.push_back(
        {after.error().kind,
         "items were moved to trash but their recovery identities could not be read: " + after.error().message});
    return outcome;
  }
  // Each item is the one listed at the files/ entry its move took, with the path its move recorded: a stored
  // name that another process freed and took again meanwhile names someone else's item.
  std::map<std::pair<std::string, std::string>, const os::TrashedItem*> listed_at;
  for (const os::TrashedItem& item : *after) {
    listed_at.emplace(std::pair{same_path_key(item.trash_folder), item.stored_name}, &item);
  }
  for (const auto& [path, placed] : moved) {
    auto found = listed_at.find({same_path_key(placed.trash_folder), placed.stored_name});
    if (found != listed_at.end() &&
        same_path_key(detail::former_path(found->second->origin_folder, found->second->name)) ==
            same_path_key(placed.recorded)) {
      outcome.records.push_back(vfs::TrashRecovery{*path, detail::recycle_item(*found->second)});
    } else {
      outcome.failures.push_back({base::ErrorKind::other,
                                  *path +
                                      " is in the trash, but its exact version is ambiguous or missing; restore it "
                                      "using the system trash"});
    }
  }
  return outcome;
}

base::Result<vfs::TrashRecovery> LocalFs::trash_recoverable(const std::string& path) {
  vfs::TrashOutcome outcome = trash_recoverable_many({path});
  if (!outcome.failures.empty()) {
    // One path fails once, except for a trash whose records cannot be read again: the first step's kind.
    base::Error error{outcome.failures.front().kind, {}};
    for (const base::Error& failure : outcome.failures) {
      if (!error.message.empty()) error.message += '\n';
      error.message += failure.message;
    }
    return base::fail(std::move(error));
  }
  if (outcome.records.empty()) return base::fail("cannot record trash recovery for " + path);
  return std::move(outcome.records.back());
}

namespace {

/// `LocalFs::restore_trashed` of one record through the batch's shared folders.
base::Status restore_recorded(const vfs::TrashRecovery& record, os::TrashRestore& restore) {
  const std::string target = detail::former_path(record.item.origin_folder, record.item.name);
  if (os::stat_at(os::kCurrentFolder, target, os::LinkMode::no_follow)) {
    return base::fail(base::ErrorKind::already_exists,
                      "cannot restore " + record.path + ": the original location is occupied");
  }
  // Only this item's record is read: an undo restores many items, and listing the whole trash for each
  // made undoing a large trash quadratic.
  auto found = restore.find(record.item.id);
  if (!found) return base::fail(found.error());
  if (!*found) {
    return base::fail(base::ErrorKind::not_found,
                      "cannot restore " + record.path + ": its recorded version is no longer in the trash");
  }
  if (same_path_key(detail::former_path((*found)->origin_folder, (*found)->name)) != same_path_key(target)) {
    return base::fail(base::ErrorKind::not_found,
                      "cannot restore " + record.path + ": its trash identity was reused");
  }
  if (auto restored = restore.restore(**found); !restored) {
    return base::fail(prefixed(restored.error(), "cannot restore " + record.path + ": "));
  }
  return {};
}

}  // namespace

base::Status LocalFs::restore_trashed(const vfs::TrashRecovery& record) {
  std::vector<base::Status> restored = restore_trashed_many({record});
  return std::move(restored.front());
}

std::vector<base::Status> LocalFs::restore_trashed_many(const std::vector<vfs::TrashRecovery>& records) {
  std::vector<base::Status> restored;
  if (records.empty()) return restored;
  restored.reserve(records.size());
  const TrashPlaces places = trash_places();
  os::TrashRestore restore(places.config, places.topdirs ? places.topdirs() : std::vector<std::string>());
  for (const vfs::TrashRecovery& record : records) restored.push_back(restore_recorded(record, restore));
  // The records of the items put back name nothing now and are noted for the next start: removing them
  // (an inode freed each) is left to the pool, so the answer does not wait for it. A pool that is shut
  // down drops the job, and the last holder removes them here.
  auto spent = std::make_shared<os::SpentTrashRecords>(restore.take_spent());
  (void)pool_.post([spent] { spent->remove(); });
  return restored;
}

base::Status LocalFs::trash(const std::vector<std::string>& paths) {
  const TrashPlaces places = trash_places();
  // Every path is checked before the first move, so a list naming a missing item moves nothing.
  std::vector<std::string> systems;
  for (const std::string& path : paths) {
    auto system = detail::system_path(path);
    if (!system) return base::fail(prefixed(system.error(), "cannot move to trash: "));
    auto status = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::no_follow);
    if (!status) return base::fail(prefixed(os::file_error(status.error(), path), "cannot move to trash: "));
    systems.push_back(std::move(*system));
  }
  for (const std::string& system : systems) {
    if (auto moved = os::move_to_trash(places.config, system); !moved) {
      return base::fail(prefixed(moved.error(), "cannot move to trash: "));
    }
  }
  return {};
}

base::Status LocalFs::restore_from_trash(const std::vector<std::string>& paths) {
  return restore_from_trash_with(paths, vfs::TakenName::refuse);
}

base::Status LocalFs::restore_from_trash_with(const std::vector<std::string>& paths, vfs::TakenName taken) {
  std::unordered_set<std::string> names;
  for (const std::string& path : paths) {
    if (auto name = file_name(path)) names.insert(std::move(*name));
  }
  const TrashPlaces places = trash_places();
  auto items = detail::read_trash(places);
  if (!items) return base::fail(items.error());
  std::vector<os::TrashedItem> chosen;
  for (const os::TrashedItem& item : *items) {
    if (names.contains(item.stored_name)) chosen.push_back(item);
  }
  if (auto restored = detail::restore_items(places.config, chosen, taken); !restored) {
    return base::fail(prefixed(restored.error(), "cannot restore: "));
  }
  return {};
}

base::Status LocalFs::empty_trash() {
  const TrashPlaces places = trash_places();
  auto items = detail::read_trash(places);
  if (!items) return base::fail(items.error());
  if (auto deleted = os::delete_items(places.config, *items); !deleted) {
    return base::fail(prefixed(deleted.error(), "cannot empty trash: "));
  }
  return {};
}

namespace {

/// The local replacement: the target's folder held as it was opened from the root, the target as found
/// there, and a staging folder beneath it; every step goes by those descriptors.
class HeldReplacement final : public vfs::EntryReplacement {
 public:
  using TrashTarget = std::function<vfs::TrashOutcome(const LocalFs::TrashMove& move)>;

  HeldReplacement(operations_support::Staging staging, os::FileStatus folder, os::FileStatus target, std::string name,
                  std::string shown_target, std::string system_folder, TrashPlaces places, TrashTarget trash)
      : staging_(std::move(staging)),
        folder_status_(folder),
        target_status_(target),
        name_(std::move(name)),
        shown_target_(std::move(shown_target)),
        system_folder_(std::move(system_folder)),
        places_(std::move(places)),
        trash_(std::move(trash)),
        folder_(staging_.path()),
        staged_(folder_ + "/payload") {}

  const std::string& folder() const override { return folder_; }
  const std::string& staged() const override { return staged_; }
  std::optional<std::string> target_identity() const override { return os::file_identity(target_status_); }

  base::Status check_in_place() override {
    auto opened = os::open_folder_from_root(system_folder_);
    if (!opened && opened.error() == ELOOP) return base::fail(os::replaced_by_link(detail::shown_parent(shown_target_)));
    if (!opened) return base::fail(detail::path_error(opened.error(), "cannot replace", shown_target_));
    auto now = os::stat_fd(opened->get());
    if (!now) return base::fail(detail::path_error(now.error(), "cannot replace", shown_target_));
    if (!os::same_item(*now, folder_status_)) {
      return base::fail(base::ErrorKind::other, operations_support::replaced_since_opened(detail::shown_parent(shown_target_)));
    }
    return {};
  }

  vfs::TrashOutcome trash_target() override {
    // The folder's path is looked at first: a folder traded since ends the step with nothing moved, in the
    // words of every write that meets it. The move itself goes by the held folder whatever the path does.
    if (auto in_place = check_in_place(); !in_place) return vfs::TrashOutcome{{}, {std::move(in_place.error())}};
    const os::FileStatus target = target_status_;
    return trash_([&](const os::TrashConfig& config, std::size_t, os::TrashPlacement& placed) {
      auto expected = [&target](const os::FileStatus& status) { return os::same_item(status, target); };
      return os::move_to_trash_at(config, staging_.folder(), name_, shown_target_, expected, &placed);
    });
  }

  base::Status publish() override {
    auto published = staging_.publish("payload", name_, operations_support::Staging::Naming::exact);
    if (!published) return base::fail(std::move(published.error()));
    return {};
  }

  base::Status restore(const vfs::TrashRecovery& record) override {
    const std::string& shown = record.path;
    if (os::stat_at(staging_.folder(), name_, os::LinkMode::no_follow)) {
      return base::fail(base::ErrorKind::already_exists, "cannot restore " + shown + ": the original location is occupied");
    }
    os::TrashRestore restore(places_.config, places_.topdirs ? places_.topdirs() : std::vector<std::string>());
    auto found = restore.find(record.item.id);
    if (!found) return base::fail(found.error());
    if (!*found) {
      return base::fail(base::ErrorKind::not_found,
                        "cannot restore " + shown + ": its recorded version is no longer in the trash");
    }
    if (same_path_key(detail::former_path((*found)->origin_folder, (*found)->name)) !=
            same_path_key(detail::former_path(record.item.origin_folder, record.item.name)) ||
        (*found)->name != name_) {
      return base::fail(base::ErrorKind::not_found, "cannot restore " + shown + ": its trash identity was reused");
    }
    if (auto restored = restore.restore_at(**found, staging_.folder()); !restored) {
      return base::fail(prefixed(restored.error(), "cannot restore " + shown + ": "));
    }
    return {};
  }

  std::optional<base::Error> discard() override {
    if (auto left = staging_.discard()) return std::move(left->error);
    return std::nullopt;
  }

 private:
  operations_support::Staging staging_;
  os::FileStatus folder_status_;
  os::FileStatus target_status_;
  std::string name_;
  std::string shown_target_;
  std::string system_folder_;
  TrashPlaces places_;
  TrashTarget trash_;
  std::string folder_;
  std::string staged_;
};

}  // namespace

base::Result<std::unique_ptr<vfs::EntryReplacement>> LocalFs::begin_replacement(const std::string& target,
                                                                               std::string_view hidden_prefix) {
  auto system = detail::system_path(target);
  if (!system) return base::fail(system.error());
  auto parts = detail::split_parent(*system);
  if (!parts || parts->second == "." || parts->second == "..") {
    return base::fail(base::ErrorKind::invalid_input, "cannot replace a filesystem root");
  }
  auto folder = os::open_destination_folder(parts->first, detail::shown_parent(target), "cannot replace " + target);
  if (!folder) return base::fail(std::move(folder.error()));
  auto folder_status = os::stat_fd(folder->get());
  if (!folder_status) return base::fail(detail::path_error(folder_status.error(), "cannot replace", target));
  auto target_status = os::stat_at(folder->get(), parts->second, os::LinkMode::no_follow);
  if (!target_status) return base::fail(detail::path_error(target_status.error(), "cannot replace", target));
  auto staging = operations_support::Staging::create(folder->get(), detail::shown_parent(target), hidden_prefix,
                                             operations_support::StagedKind::folder, nullptr);
  if (!staging) return base::fail(std::move(staging.error()));
  const std::string shown = target;
  auto trash = [this, shown](const TrashMove& move) { return trash_with_records({shown}, move); };
  return std::unique_ptr<vfs::EntryReplacement>(std::make_unique<HeldReplacement>(
      std::move(*staging), *folder_status, *target_status, std::move(parts->second), target, std::move(parts->first),
      trash_places(), std::move(trash)));
}

}  // namespace localfs
