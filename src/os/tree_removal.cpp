#include "os/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/beneath.h"

namespace os {
namespace {

SysResult<void> result_of(int rc) {
  if (rc != 0) return tl::unexpected(errno);
  return {};
}

/// Opens the folder `name` of `folder_fd` without following a link, and only while it is still the folder
/// `status` describes: one swapped in since it was looked at fails with `kNotSameItem`.
SysResult<UniqueFd> open_same_folder(int folder_fd, const std::string& name, const FileStatus& status) {
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno == ELOOP ? kNotSameItem : errno);
  UniqueFd folder(fd);
  auto opened = stat_fd(fd);
  if (!opened) return tl::unexpected(opened.error());
  if (!same_item(*opened, status)) return tl::unexpected(kNotSameItem);
  return folder;
}

std::string child_relative(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

/// Removes what is inside the open folder `fd` (relative path `relative`) as the filter admits, child first.
/// A listed removal goes on past a folder that must stay (ENOTEMPTY), so that everything it admits goes,
/// and reports that folder at the end.
SysResult<void> empty_folder(int fd, const std::string& relative, const RemovalFilter* admit) {
  FolderReader reader(fd);
  bool kept_folder = false;
  for (;;) {
    auto entry = reader.next();
    if (!entry) return tl::unexpected(entry.error());
    if (!*entry) {
      if (kept_folder) return tl::unexpected(ENOTEMPTY);
      return {};
    }
    const std::string& name = (*entry)->name;
    auto status = stat_at(fd, name, LinkMode::no_follow);
    if (!status) {
      if (status.error() == ENOENT) continue;  // gone already
      return tl::unexpected(status.error());
    }
    const std::string child = child_relative(relative, name);
    if (admit != nullptr && !(*admit)(child, *status)) continue;
    if (status->is_dir() && !status->is_mount_root) {
      auto opened = open_same_folder(fd, name, *status);
      if (!opened) return tl::unexpected(opened.error());
      const int child_fd = opened->get();
      UniqueFd child_folder = std::move(*opened);
      // Removing entries needs write permission on their folder: give it to the owner first.
      if ((status->mode & S_IWUSR) == 0 || (status->mode & S_IXUSR) == 0) {
        (void)::fchmod(child_fd, (status->mode & 07777) | S_IRWXU);
      }
      if (auto emptied = empty_folder(child_fd, child, admit); !emptied) {
        if (admit == nullptr || emptied.error() != ENOTEMPTY) return emptied;
        kept_folder = true;
        continue;
      }
    }
    if (auto removed = result_of(::unlinkat(fd, name.c_str(), status->is_dir() ? AT_REMOVEDIR : 0)); !removed) {
      if (admit == nullptr || removed.error() != ENOTEMPTY) return removed;
      kept_folder = true;
    }
  }
}

SysResult<void> remove_item(int folder_fd, const std::string& name, bool recursive, const RemovalFilter* admit,
                            const FileStatus* expected = nullptr) {
  auto status = stat_at(folder_fd, name, LinkMode::no_follow);
  if (!status) return tl::unexpected(status.error());
  if (expected != nullptr && !same_item(*status, *expected)) return tl::unexpected(kNotSameItem);
  if (admit != nullptr && !(*admit)("", *status)) return tl::unexpected(ENOTEMPTY);
  if (!status->is_dir()) return result_of(::unlinkat(folder_fd, name.c_str(), 0));
  if (recursive && !status->is_mount_root) {
    auto opened = open_same_folder(folder_fd, name, *status);
    if (!opened) return tl::unexpected(opened.error());
    const int fd = opened->get();
    UniqueFd folder = std::move(*opened);
    if ((status->mode & S_IWUSR) == 0 || (status->mode & S_IXUSR) == 0) {
      (void)::fchmod(fd, (status->mode & 07777) | S_IRWXU);
    }
    if (auto emptied = empty_folder(fd, "", admit); !emptied) return emptied;
  }
  return result_of(::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR));
}

}  // namespace

SysResult<void> remove_tree_at(int folder_fd, const std::string& name) {
  return remove_item(folder_fd, name, /*recursive=*/true, nullptr);
}

SysResult<void> remove_listed_tree_at(int folder_fd, const std::string& name, bool recursive,
                                      const RemovalFilter& admit) {
  return remove_item(folder_fd, name, recursive, &admit);
}

SysResult<void> remove_tree_if_same(int folder_fd, const std::string& name, const FileStatus& expected,
                                    bool recursive) {
  return remove_item(folder_fd, name, recursive, nullptr, &expected);
}

SysResult<void> remove_file_if_same(int folder_fd, const std::string& name, const FileStatus& expected) {
  auto now = stat_at(folder_fd, name, LinkMode::no_follow);
  if (!now) return tl::unexpected(now.error());
  if (now->device() != expected.device() || now->inode != expected.inode) return {};
  return result_of(::unlinkat(folder_fd, name.c_str(), 0));
}

}  // namespace os
