// The operations of the local location that make, rename, move and remove items. Nothing that exists is
// ever replaced: every change asks the system for a call that fails when the name is taken.

#include <cerrno>
#include <algorithm>
#include <map>

#include "localfs/local_copy.h"
#include "localfs/local_fs.h"
#include "localfs/local_fs_internal.h"
#include "localfs/entries.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/tree_removal.h"
#include "vfs/pause_point.h"

namespace localfs {

using detail::path_error;
using detail::system_path;

namespace {

/// The folder holding the existing item at the system path `system`, and the item's name; EINVAL for "/" (it
/// has no name). The folder is opened from the root following no link, as the pane showed it (the window
/// resolves links where the user chooses a folder): one whose path now leads through a link is
/// `kFolderBehindLink`, so an item is never renamed, moved or removed in the folder a link leads to.
os::SysResult<std::pair<os::UniqueFd, std::string>> open_parent(const std::string& system) {
  return detail::open_target_parent(system);
}

/// The code `rename_between_folders` answers when the source's folder leads through a link.
constexpr int kSourceBehindLink = -4;

/// The failure of a rename or move of `from` (shown) to `to` (shown) with `code`: the refusal of the folder
/// that leads through a link, else "{verb} {from} to {to}: {system error text}".
base::Error rename_error(int code, const std::string& verb, const std::string& from, const std::string& to) {
  if (code == kSourceBehindLink) return os::replaced_by_link(detail::shown_parent(from));
  return path_error(code, verb + " " + from + " to", to);
}

/// The rename that never replaces, between the two folders opened once each by their paths (one folder
/// opened once when both paths name it, so a rename in place never leaves the folder it was checked in);
/// with `expected`, only while the item in the source folder's descriptor is the one listed (else
/// `kNotSameItem`).
os::SysResult<void> rename_between_folders(const std::string& from, const std::string& to,
                                           const vfs::FileMeta* expected = nullptr) {
  auto source = open_parent(from);
  if (!source) return tl::unexpected(source.error() == detail::kFolderBehindLink ? kSourceBehindLink : source.error());
  if (expected != nullptr) {
    auto status = os::stat_at(source->first.get(), source->second, os::LinkMode::no_follow);
    if (!status) return tl::unexpected(status.error());
    if (!detail::is_listed_item(*expected, *status)) return tl::unexpected(os::kNotSameItem);
  }
  auto target_parts = detail::split_parent(to);
  if (!target_parts) return tl::unexpected(EINVAL);
  if (target_parts->first == detail::split_parent(from)->first) {
    if (target_parts->second == "." || target_parts->second == "..") return tl::unexpected(EINVAL);
    return os::rename_no_replace_at(source->first.get(), source->second, source->first.get(), target_parts->second);
  }
  auto target = detail::open_target_parent(to);
  if (!target) return tl::unexpected(target.error());
  return os::rename_no_replace_at(source->first.get(), source->second, target->first.get(), target->second);
}

/// Removes the item `path` (shown) from its folder's descriptor, only while it is the item `expected`
/// (or, without one, the item looked at here) and with everything inside it for a real folder and
/// `with_contents`; a link is removed as a link.
base::Status remove_item(const std::string& path, vfs::FolderDelete folders, const vfs::FileMeta* expected) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto parent = open_parent(*system);
  if (!parent) return base::fail(path_error(parent.error(), "cannot delete", path));
  auto status = os::stat_at(parent->first.get(), parent->second, os::LinkMode::no_follow);
  if (!status) return base::fail(path_error(status.error(), "cannot delete", path));
  if (expected != nullptr && !detail::is_listed_item(*expected, *status)) {
    return base::fail(path_error(os::kNotSameItem, "cannot delete", path));
  }
  const bool recursive = status->is_dir() && folders == vfs::FolderDelete::with_contents;
  if (auto removed = os::remove_tree_if_same(parent->first.get(), parent->second, *status, recursive); !removed) {
    return base::fail(path_error(removed.error(), "cannot delete", path));
  }
  return {};
}

}  // namespace

namespace detail {

bool is_listed_item(const vfs::FileMeta& listed, const os::FileStatus& status) {
  if (listed.is_symlink != status.is_symlink()) return false;
  if (!listed.is_symlink && listed.is_dir != status.is_dir()) return false;
  return !listed.version_tag || *listed.version_tag == file_identity(status);
}

}  // namespace detail

base::Status LocalFs::create_dir(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto parent = detail::open_target_parent(*system);
  if (!parent) return base::fail(path_error(parent.error(), "cannot create", path));
  if (auto made = os::create_folder_at(parent->first.get(), parent->second, 0777); !made) {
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
  auto parent = detail::open_target_parent(*system);
  if (!parent) return base::fail(path_error(parent.error(), "cannot create", path));
  if (auto made = os::create_new_file_at(parent->first.get(), parent->second, 0666); !made) {
    return base::fail(path_error(made.error(), "cannot create", path));
  }
  return {};
}

base::Status LocalFs::create_symlink(const std::string& target, const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  // The target text is stored exactly as given, relative or absolute, never resolved.
  auto parent = detail::open_target_parent(*system);
  if (!parent) return base::fail(path_error(parent.error(), "cannot create link", path));
  if (auto made = os::create_symlink_at(target, parent->first.get(), parent->second); !made) {
    return base::fail(path_error(made.error(), "cannot create link", path));
  }
  return {};
}

base::Status LocalFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  return remove_item(path, folders, nullptr);
}

base::Status LocalFs::delete_listed(const vfs::FileMeta& listed, vfs::FolderDelete folders) {
  return remove_item(listed.path, folders, &listed);
}

base::Status LocalFs::rename(const std::string& from, const std::string& to) {
  auto source = system_path(from);
  if (!source) return base::fail(source.error());
  auto target = system_path(to);
  if (!target) return base::fail(target.error());
  if (auto renamed = rename_between_folders(*source, *target); !renamed) {
    return base::fail(rename_error(renamed.error(), "cannot rename", from, to));
  }
  return {};
}

base::Status LocalFs::rename_listed(const vfs::FileMeta& listed, const std::string& to) {
  auto source = system_path(listed.path);
  if (!source) return base::fail(source.error());
  auto target = system_path(to);
  if (!target) return base::fail(target.error());
  if (auto renamed = rename_between_folders(*source, *target, &listed); !renamed) {
    return base::fail(rename_error(renamed.error(), "cannot rename", listed.path, to));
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

base::Result<std::unique_ptr<vfs::TreeWriter>> LocalFs::open_tree_writer(const vfs::TreeWriterRequest& request) {
  return detail::open_tree_writer(*this, request);
}

base::Status LocalFs::copy_entries_below(const std::string& from, const std::string& to,
                                         const std::string& source_folder, const std::string& destination_folder,
                                         vfs::OperationControl& control, vfs::LossPolicy loss) {
  const detail::CopyBounds bounds{source_folder, destination_folder};
  return detail::copy_tree(from, to, control, /*allow_without_streams=*/loss == vfs::LossPolicy::allow, &bounds);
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

  auto renamed = rename_between_folders(*source, *target);
  if (renamed) {
    control.transferred_bytes.fetch_add(own_size);
    return {};
  }
  if (renamed.error() != EXDEV) return base::fail(rename_error(renamed.error(), "cannot move", from, to));

  // Across volumes: copy, prove the source unchanged, then remove exactly what was copied.
  auto snapshot = snapshot_sources(from);
  if (!snapshot) return base::fail(snapshot.error());
  // The copy records what it read; anything it saw differently from the snapshot (a folder swapped for a
  // link and back, say) keeps the original, however the snapshots before and after agree.
  std::vector<vfs::SourceSnapshot> seen;
  if (auto copied = detail::copy_tree(from, to, control, /*allow_without_streams=*/false, nullptr, &seen); !copied) {
    return copied;
  }
  const std::string kept = "Copied to " + to + ", but original kept: ";
  const std::string changed_text =
      from + " changed since its metadata was captured; leave it intact and review the change before retrying";
  auto by_path = [](const vfs::SourceSnapshot& a, const vfs::SourceSnapshot& b) { return a.path < b.path; };
  std::vector<vfs::SourceSnapshot> expected = *snapshot;
  std::sort(expected.begin(), expected.end(), by_path);
  std::sort(seen.begin(), seen.end(), by_path);
  if (seen != expected) return base::fail(base::ErrorKind::other, kept + changed_text);
  if (auto paused = vfs::pause_point(control); !paused) {
    return base::fail(base::ErrorKind::other, kept + paused.error().message);
  }
  auto now = snapshot_sources(from);
  if (!now) return base::fail(base::ErrorKind::other, kept + now.error().message);
  if (*now != *snapshot) return base::fail(base::ErrorKind::other, kept + changed_text);
  const vfs::FolderDelete folders =
      snapshot->front().tag.starts_with("d:") ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
  return remove_moved_sources(from, folders, *snapshot);
}

base::Result<std::vector<vfs::SourceSnapshot>> LocalFs::snapshot_sources(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto parent = open_parent(*system);
  if (!parent) return base::fail(path_error(parent.error(), "cannot read", path));
  std::vector<vfs::SourceSnapshot> snapshot;
  if (const int error = detail::record_tree(parent->first.get(), parent->second, "", snapshot); error != 0) {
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
    return it != known.end() && it->second == detail::snapshot_tag(status);
  };
  auto parent = open_parent(*system);
  if (!parent) return base::fail(path_error(parent.error(), "cannot delete", path));
  const bool recursive = folders == vfs::FolderDelete::with_contents;
  if (auto removed = os::remove_listed_tree_at(parent->first.get(), parent->second, recursive, admit); !removed) {
    return base::fail(path_error(removed.error(), "cannot delete", path));
  }
  return {};
}

}  // namespace localfs
