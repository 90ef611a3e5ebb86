#include "localfs/local_fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "base/path_segments.h"
#include "base/unicode.h"
#include "localfs/local_copy.h"
#include "localfs/local_fs_internal.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "vfs/channel_stream.h"
#include "vfs/names.h"
#include "vfs/slash_paths.h"

namespace localfs {

using detail::path_error;
using detail::system_path;

namespace {

/// Reads the whole entry of an item whose own metadata is known: the link's target, and the child count
/// of a folder. Later steps never fail the entry; they leave their field empty.
/// The item is `name` below the open folder `folder` (`os::kCurrentFolder` with the whole path); `system` is
/// its whole path, which the entry names.
vfs::FileMeta stat_entry(int folder, const std::string& name, const std::string& system, const os::FileStatus& own) {
  std::optional<os::FileStatus> target;
  if (own.is_symlink()) {
    auto followed = os::stat_at(folder, name, os::LinkMode::follow);
    if (followed) target = *followed;
  }
  const os::FileStatus& effective = target ? *target : own;
  std::optional<std::uint32_t> count;
  if (effective.is_dir()) count = count_entries(folder, name);
  return build_entry(base::to_display_utf8(system), own, target, count);
}

vfs::FileMeta stat_entry(const std::string& system, const os::FileStatus& own) {
  return stat_entry(os::kCurrentFolder, system, system, own);
}

/// The own status of the item at the system path `system` of a destination, below its folder opened from
/// the root following no link: none when the name is free (or its folder missing: the write says why);
/// `kFolderBehindLink` when the folder's path leads through a link. The folder is handed back with the
/// item's name, for what is read of the item next.
struct DestinationItem {
  os::UniqueFd folder;
  std::string name;
  std::optional<os::FileStatus> own;
};

os::SysResult<DestinationItem> destination_item(const std::string& system) {
  auto parent = detail::open_target_parent(system);
  if (!parent) {
    if (parent.error() == ENOENT || parent.error() == ENOTDIR) return DestinationItem{};
    return tl::unexpected(parent.error());
  }
  DestinationItem item{std::move(parent->first), std::move(parent->second), std::nullopt};
  auto own = os::stat_at(item.folder.get(), item.name, os::LinkMode::no_follow);
  if (own) {
    item.own = *own;
  } else if (own.error() != ENOENT) {
    return tl::unexpected(own.error());
  }
  return item;
}

std::string id_or_name(std::optional<std::string> name, std::uint32_t id) {
  return name ? std::move(*name) : std::to_string(id);
}

}  // namespace

LocalFs::LocalFs(runtime::WorkerPool& pool, LocalServices services) : pool_(pool), services_(std::move(services)) {}

const vfs::VolumeNameCache* LocalFs::volume_names() const {
  return services_.volumes ? services_.volumes->names().get() : nullptr;
}

vfs::Capabilities LocalFs::capabilities(const std::string&) const {
  vfs::Capabilities capabilities;
  capabilities.write = true;
  capabilities.trash = true;
  capabilities.restore_trash = true;
  capabilities.replace = true;
  capabilities.open_external = true;
  capabilities.preview = true;
  capabilities.terminal = true;
  capabilities.shell = true;
  capabilities.permissions = true;
  return capabilities;
}

base::Result<std::vector<vfs::FileMeta>> LocalFs::list_dir(const std::string& path) {
  return detail::list_folder(path, detail::worker_threads());
}

base::Result<vfs::ListingStream> LocalFs::list_dir_stream(const std::string& path) {
  runtime::Channel<vfs::ListingItem> channel(vfs::kLocalListingCapacity);
  // The producer owns its sending end; when it ends, the stream ends after what was sent.
  bool started = pool_.post([path, sender = std::move(channel.sender), &pool = pool_]() mutable {
    detail::produce_listing(path, sender, pool);
    sender.close();
  });
  if (!started) return base::fail("cannot read " + path + ": the worker pool is shut down");
  return vfs::channel_stream(std::move(channel.receiver));
}

base::Result<std::vector<vfs::FileMeta>> LocalFs::list_dir_for_walk(const std::string& path) {
  return detail::list_folder_for_walk(path);
}

base::Result<vfs::UsageListing> LocalFs::list_dir_with_usage(const std::string& path) {
  return detail::list_folder_usage(path);
}

std::shared_ptr<vfs::WalkListings> LocalFs::open_walk(const std::string& root) { return detail::open_walk_below(root); }

vfs::LocationLimits LocalFs::limits(const std::string&) const {
  return vfs::LocationLimits{16, 8, 256ull << 20, std::numeric_limits<std::uint64_t>::max(), 15, 0};
}

base::Result<std::string> LocalFs::home() {
  std::optional<std::string> folder = os::home_folder();
  if (!folder) return base::fail(base::ErrorKind::not_found, "cannot determine home directory");
  return resolve(*folder);
}

base::Result<std::optional<std::string>> LocalFs::parent(const std::string& path) {
  auto resolved = resolve(path);
  if (!resolved) return base::fail(resolved.error());
  return vfs::parent_of(*resolved);
}

base::Result<std::string> LocalFs::resolve(const std::string& path) {
  std::string expanded = path;
  // Only "~" alone and "~/..." name the home folder; "~name" is an ordinary relative name.
  if (path == "~" || path.starts_with("~/")) {
    std::optional<std::string> folder = os::home_folder();
    if (!folder) return base::fail(base::ErrorKind::not_found, "cannot determine home directory");
    expanded = *folder + path.substr(1);
  }
  auto system = system_path(expanded);
  if (!system) return base::fail(system.error());
  auto real = os::real_path(*system);
  if (!real) return base::fail(path_error(real.error(), "cannot resolve", path));
  return base::to_display_utf8(*real);
}

base::Result<std::string> LocalFs::join(const std::string& folder, const std::string& name) const {
  return vfs::local_join(folder, name);
}

base::Result<std::string> LocalFs::file_name(const std::string& path) const { return vfs::local_file_name(path); }

std::string LocalFs::display_name(const std::string& path) const {
  return vfs::local_crumb_name(path, volume_names());
}

std::vector<vfs::Crumb> LocalFs::breadcrumbs(const std::string& path) const {
  return vfs::local_breadcrumbs(path, volume_names());
}

bool LocalFs::is_same_or_inside(const std::string& path, const std::string& container) const {
  return vfs::local_is_same_or_inside(path, container);
}

bool LocalFs::exists(const std::string& path) {
  auto system = system_path(path);
  return system && os::stat_at(os::kCurrentFolder, *system, os::LinkMode::no_follow).has_value();
}

base::Result<vfs::FileMeta> LocalFs::stat(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto own = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::no_follow);
  if (!own) return base::fail(path_error(own.error(), "cannot read", path));
  return stat_entry(*system, *own);
}

base::Result<std::optional<vfs::FileMeta>> LocalFs::try_stat(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto own = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::no_follow);
  if (!own) {
    if (own.error() == ENOENT || own.error() == ENOTDIR) return std::optional<vfs::FileMeta>();
    return base::fail(path_error(own.error(), "cannot read", path));
  }
  return std::optional<vfs::FileMeta>(stat_entry(*system, *own));
}

base::Result<bool> LocalFs::destination_taken(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto item = destination_item(*system);
  if (!item) return base::fail(path_error(item.error(), "cannot read", path));
  return item->own.has_value();
}

base::Result<std::optional<vfs::FileMeta>> LocalFs::destination_entry(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto item = destination_item(*system);
  if (!item) return base::fail(path_error(item.error(), "cannot read", path));
  if (!item->own) return std::optional<vfs::FileMeta>();
  return std::optional<vfs::FileMeta>(stat_entry(item->folder.get(), item->name, *system, *item->own));
}

base::Result<std::string> LocalFs::free_name(const std::string& folder, const std::string& name) {
  auto system = system_path(folder);
  if (!system) return base::fail(system.error());
  // The folder is opened once, as a write into it opens it; every candidate is looked up below it.
  std::optional<os::UniqueFd> opened;
  if (auto from_root = os::open_folder_from_root(*system)) {
    opened = std::move(*from_root);
  } else if (from_root.error() == ELOOP) {
    return base::fail(os::replaced_by_link(folder));
  } else if (from_root.error() != ENOENT && from_root.error() != ENOTDIR) {
    return base::fail(path_error(from_root.error(), "cannot read", folder));
  }
  auto taken = [&](const std::string& candidate) -> base::Result<bool> {
    auto joined = join(folder, candidate);
    if (!joined) return base::fail(joined.error());
    auto item = system_path(*joined);
    if (!item) return base::fail(item.error());
    if (!opened) return false;
    auto parts = detail::split_parent(*item);
    if (!parts) return base::fail(path_error(EINVAL, "cannot read", *joined));
    auto own = os::stat_at(opened->get(), parts->second, os::LinkMode::no_follow);
    if (own) return true;
    if (own.error() == ENOENT) return false;
    return base::fail(path_error(own.error(), "cannot read", *joined));
  };
  auto first = taken(name);
  if (!first) return base::fail(first.error());
  if (!*first) return name;
  // Each candidate is joined again: a longer name than the original may not fit.
  for (int attempt = 1; attempt <= vfs::kFreeNameTries; ++attempt) {
    std::string candidate = base::copy_name(name, attempt);
    auto is_taken = taken(candidate);
    if (!is_taken) return base::fail(is_taken.error());
    if (!*is_taken) return candidate;
  }
  return base::fail(base::ErrorKind::limit, "cannot find a free name for " + name);
}

base::Result<bool> LocalFs::is_folder(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto own = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::no_follow);
  if (!own) return base::fail(path_error(own.error(), "cannot read", path));
  if (!own->is_symlink()) return own->is_dir();
  // A link that leads nowhere is an entry of its own, as `stat` shows it.
  auto target = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::follow);
  return target && target->is_dir();
}

base::Result<vfs::ItemDetails> LocalFs::details(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto status = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::follow);
  if (!status) return base::fail(path_error(status.error(), "cannot read", path));
  vfs::ItemDetails details;
  details.accessed = millis_since_epoch(status->accessed);
  if (status->born) details.created = millis_since_epoch(*status->born);
  details.owner = id_or_name(os::user_name(status->uid), status->uid);
  details.group = id_or_name(os::group_name(status->gid), status->gid);
  if (auto target = os::read_link_at(os::kCurrentFolder, *system)) {
    details.link_target = base::to_display_utf8(*target);
  }
  return details;
}

vfs::FolderSize LocalFs::walk(const std::string& root, runtime::WorkerPool&, std::stop_token cancel) {
  return detail::measure_tree(root, std::move(cancel), detail::worker_threads());
}

base::Result<std::uint64_t> LocalFs::file_metadata(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto status = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::follow);
  if (!status) return base::fail(path_error(status.error(), "cannot read", path));
  return status->size;
}

base::Result<std::string> LocalFs::read_link(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto target = os::read_link_at(os::kCurrentFolder, *system);
  if (!target) return base::fail(path_error(target.error(), "cannot read link", path));
  return base::to_display_utf8(*target);
}

base::Status LocalFs::set_permissions(const std::string& path, std::uint32_t mode) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  // The folder holding the item is held by one descriptor, opened from the root following no link (the pane
  // showed it with its links resolved, so a link on the way was traded in since: refused) without reading
  // it, so a folder the user may pass but not list still holds it. The item is looked at and changed by its
  // name below that descriptor, never followed: an item traded for a link after the look is refused, never
  // followed, so nothing outside the folder changes.
  std::string item = *system;
  while (item.size() > 1 && item.ends_with('/')) item.pop_back();
  auto parts = detail::split_parent(item);
  if (!parts || parts->second == "." || parts->second == "..") {
    return base::fail(path_error(EINVAL, "cannot change permissions of", path));
  }
  auto folder = os::hold_folder_from_root(parts->first);
  if (!folder) {
    const int code = folder.error() == ELOOP ? detail::kFolderBehindLink : folder.error();
    return base::fail(path_error(code, "cannot change permissions of", path));
  }
  const auto refused_link = [&] {
    return base::fail(base::ErrorKind::invalid_input,
                      "cannot change permissions of " + path + ": it is a symbolic link");
  };
  auto own = os::stat_at(folder->get(), parts->second, os::LinkMode::no_follow);
  if (!own) return base::fail(path_error(own.error(), "cannot change permissions of", path));
  // A link has no mode of its own here, and changing its target would reach an item the user did not pick.
  if (own->is_symlink()) return refused_link();
  if (auto changed = os::change_mode_at(folder->get(), parts->second, mode); !changed) {
    // Refused at the name is a link traded in since the look (it may be back already), or, where the kernel
    // has no call that keeps from following, an item that is neither folder nor file.
    if (changed.error() == EOPNOTSUPP) {
      auto now = os::stat_at(folder->get(), parts->second, os::LinkMode::no_follow);
      if (!now || now->is_symlink() || now->is_dir() || S_ISREG(now->mode)) return refused_link();
    }
    return base::fail(path_error(changed.error(), "cannot change permissions of", path));
  }
  return {};
}

base::Status LocalFs::set_modified(const std::string& path, std::int64_t modified) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  if (auto set = os::set_modified_at(*system, os::timestamp_of_millis(modified)); !set) {
    return base::fail(path_error(set.error(), "cannot set the time of", path));
  }
  return {};
}

std::vector<vfs::Place> LocalFs::places() {
  return volumes::local_places(services_.places ? *services_.places : volumes::PlacesSource::current());
}

std::vector<vfs::Volume> LocalFs::volumes() {
  if (!services_.volumes) return {};
  return services_.volumes->volumes();
}

std::optional<vfs::SpaceUsage> LocalFs::space_usage(const std::string& path) {
  if (!services_.volumes) return std::nullopt;
  // Only text work here: the mount is found in the mount table by the path as given, and only the mount's
  // bounded probe touches the volume, so a hung mount cannot hold the caller.
  return services_.volumes->space_usage(path);
}

void LocalFs::watch_folders(const std::vector<std::string>& folders) {
  if (services_.watcher) services_.watcher->watch_folders(folders);
}

std::optional<std::vector<std::string>> LocalFs::take_changes(const std::string& folder) {
  if (!services_.changes) return std::nullopt;
  return services_.changes->take(folder);
}

void LocalFs::clear_changes(const std::string& folder) {
  if (services_.changes) services_.changes->clear(folder);
}

base::Result<std::vector<vfs::FileMeta>> LocalFs::list_names(const std::string& path, const NameFilter& keep) {
  return detail::list_folder_names(path, keep);
}

}  // namespace localfs
