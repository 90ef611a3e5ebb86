// The operations of the local location that make, rename, move and remove items. Nothing that exists is
// ever replaced: every change asks the system for a call that fails when the name is taken.

#include <cerrno>
#include <map>

#include "localfs/local_copy.h"
#include "localfs/local_fs.h"
#include "localfs/local_fs_internal.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/tree_removal.h"
#include "vfs/pause_point.h"

namespace localfs {

using detail::path_error;
using detail::system_path;

namespace {

/// What a move's snapshot records of one entry: its identity, and for anything but a folder its kind, size
/// and modification time. A folder is known by identity alone (its own times change as entries go); an
/// entry added to it shows up as a path the snapshot does not hold.
std::string snapshot_tag(const os::FileStatus& status) {
  std::string tag = std::to_string(status.device()) + ":" + std::to_string(status.inode);
  if (status.is_dir()) return "d:" + tag;
  return "f:" + tag + ":" + std::to_string(status.mode) + ":" + std::to_string(status.size) + ":" +
         std::to_string(status.modified.seconds) + "." + std::to_string(status.modified.nanoseconds);
}

/// Records `name` in `folder_fd` (relative path `relative`) and, for a folder that is no mount, everything
/// below it. Returns 0 or the errno.
int record_tree(int folder_fd, const std::string& name, const std::string& relative,
                std::vector<vfs::SourceSnapshot>& out) {
  auto status = os::stat_at(folder_fd, name, os::LinkMode::no_follow);
  if (!status) return status.error();
  out.push_back({relative, snapshot_tag(*status)});
  if (!status->is_dir() || status->is_mount_root) return 0;
  auto folder = os::open_folder_nofollow_at(folder_fd, name);
  if (!folder) return folder.error();
  os::FolderReader reader(folder->get());
  for (;;) {
    auto entry = reader.next();
    if (!entry) return entry.error();
    if (!*entry) return 0;
    const std::string child = relative.empty() ? (*entry)->name : relative + "/" + (*entry)->name;
    if (const int error = record_tree(folder->get(), (*entry)->name, child, out); error != 0) return error;
  }
}

}  // namespace

base::Status LocalFs::create_dir(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  if (auto made = os::create_folder_at(os::kCurrentFolder, *system, 0777); !made) {
    return base::fail(path_error(made.error(), "cannot create", path));
  }
  return {};
}

base::Status LocalFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (template_path) {
    // A control of its own: nothing else can pause, cancel or watch this copy.
    vfs::OperationControl control;
    return copy_within(*template_path, path, control);
  }
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  if (auto made = os::create_new_file_at(os::kCurrentFolder, *system, 0666); !made) {
    return base::fail(path_error(made.error(), "cannot create", path));
  }
  return {};
}

base::Status LocalFs::create_symlink(const std::string& target, const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  // The target text is stored exactly as given, relative or absolute, never resolved.
  if (auto made = os::create_symlink_at(target, os::kCurrentFolder, *system); !made) {
    return base::fail(path_error(made.error(), "cannot create link", path));
  }
  return {};
}

base::Status LocalFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto status = os::stat_at(os::kCurrentFolder, *system, os::LinkMode::no_follow);
  if (!status) return base::fail(path_error(status.error(), "cannot delete", path));
  // A link is removed as a link, whatever `folders` says; its target is never touched.
  auto removed = status->is_dir() && folders == vfs::FolderDelete::with_contents
                     ? os::remove_tree_at(os::kCurrentFolder, *system)
                     : os::remove_at(os::kCurrentFolder, *system, status->is_dir());
  if (!removed) return base::fail(path_error(removed.error(), "cannot delete", path));
  return {};
}

base::Status LocalFs::rename(const std::string& from, const std::string& to) {
  auto source = system_path(from);
  if (!source) return base::fail(source.error());
  auto target = system_path(to);
  if (!target) return base::fail(target.error());
  if (auto renamed = os::rename_no_replace(*source, *target); !renamed) {
    return base::fail(path_error(renamed.error(), "cannot rename " + from + " to", to));
  }
  return {};
}

base::Status LocalFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  return detail::copy_tree(from, to, control, /*allow_without_streams=*/false);
}

base::Status LocalFs::copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                                   vfs::LossPolicy loss) {
  return detail::copy_tree(from, to, control, /*allow_without_streams=*/loss == vfs::LossPolicy::allow);
}

base::Status LocalFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (auto paused = vfs::pause_point(control); !paused) return paused;
  auto source = system_path(from);
  if (!source) return base::fail(source.error());
  auto target = system_path(to);
  if (!target) return base::fail(target.error());
  auto before = os::stat_at(os::kCurrentFolder, *source, os::LinkMode::no_follow);
  const std::uint64_t own_size = before ? before->size : 0;
  if (auto paused = vfs::pause_point(control); !paused) return paused;

  auto renamed = os::rename_no_replace(*source, *target);
  if (renamed) {
    control.transferred_bytes.fetch_add(own_size);
    return {};
  }
  if (renamed.error() != EXDEV) return base::fail(path_error(renamed.error(), "cannot move " + from + " to", to));

  // Across volumes: copy, prove the source unchanged, then remove exactly what was copied.
  auto snapshot = snapshot_sources(from);
  if (!snapshot) return base::fail(snapshot.error());
  if (auto copied = copy_within(from, to, control); !copied) return copied;
  const std::string kept = "Copied to " + to + ", but original kept: ";
  if (auto paused = vfs::pause_point(control); !paused) {
    return base::fail(base::ErrorKind::other, kept + paused.error().message);
  }
  auto now = snapshot_sources(from);
  if (!now) return base::fail(base::ErrorKind::other, kept + now.error().message);
  if (*now != *snapshot) {
    return base::fail(base::ErrorKind::other,
                      kept + from +
                          " changed since its metadata was captured; leave it intact and review the change before "
                          "retrying");
  }
  auto again = os::stat_at(os::kCurrentFolder, *source, os::LinkMode::no_follow);
  if (!again) return base::fail(path_error(again.error(), "cannot delete", from));
  const vfs::FolderDelete folders =
      again->is_dir() ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
  return remove_moved_sources(from, folders, *snapshot);
}

base::Result<std::vector<vfs::SourceSnapshot>> LocalFs::snapshot_sources(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  std::vector<vfs::SourceSnapshot> snapshot;
  if (const int error = record_tree(os::kCurrentFolder, *system, "", snapshot); error != 0) {
    return base::fail(path_error(error, "cannot read", path));
  }
  return snapshot;
}

base::Status LocalFs::remove_moved_sources(const std::string& path, vfs::FolderDelete folders,
                                           const std::vector<vfs::SourceSnapshot>& snapshots) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  std::map<std::string, std::string> known;
  for (const vfs::SourceSnapshot& entry : snapshots) known.emplace(entry.path, entry.tag);
  // Only what the snapshot holds, unchanged, is removed: an entry that arrived or changed since keeps its
  // folders, whose removal then fails with "Directory not empty".
  auto admit = [&known](const std::string& relative, const os::FileStatus& status) {
    auto it = known.find(relative);
    return it != known.end() && it->second == snapshot_tag(status);
  };
  const bool recursive = folders == vfs::FolderDelete::with_contents;
  if (auto removed = os::remove_listed_tree_at(os::kCurrentFolder, *system, recursive, admit); !removed) {
    return base::fail(path_error(removed.error(), "cannot delete", path));
  }
  return {};
}

}  // namespace localfs
