#include "os/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/file_errors.h"

namespace os {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
/// A folder only held, not read: one the caller may pass but not list opens too.
constexpr int kHeldFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kKernelAttempts = 16;

bool valid_relative(std::string_view relative) {
  if (relative.empty()) return true;
  if (relative.front() == '/') return false;
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

long openat2_folder(int top, const char* relative, int flags = kFolderFlags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, top, relative, &how, sizeof how);
}

SysResult<UniqueFd> open_stepwise(int top, std::string_view relative, int flags) {
  // Every folder on the way is only passed; the last is opened with `flags`.
  int fd = ::openat(top, ".", relative.empty() ? flags : kHeldFolderFlags);
  if (fd < 0) return tl::unexpected(errno);
  UniqueFd folder(fd);
  std::size_t at = 0;
  while (at < relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    const std::string part(relative.substr(at, end - at));
    fd = ::openat(folder.get(), part.c_str(), end == relative.size() ? flags : kHeldFolderFlags);
    if (fd < 0) return tl::unexpected(errno);
    folder = UniqueFd(fd);
    at = end + 1;
  }
  return folder;
}

/// O_DIRECTORY answers ENOTDIR for a link before O_NOFOLLOW is looked at: tell a link on the way apart. Only
/// an item on the way that is neither a folder nor a link now is ENOTDIR; when every one is a folder again,
/// a link stood on the way while the open ran and was traded back since: ELOOP.
int link_or_not_folder(int top, const std::string& relative) {
  for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
    const std::string prefix = relative.substr(0, end);
    struct stat status;
    if (::fstatat(top, prefix.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return ENOTDIR;
    if (S_ISLNK(status.st_mode)) return ELOOP;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    if (end == std::string::npos) return ELOOP;
  }
}

SysResult<UniqueFd> resolve_beneath(int top, const std::string& relative, BeneathResolution resolution,
                                    int flags) {
  if (!valid_relative(relative)) return tl::unexpected(EINVAL);
  if (resolution == BeneathResolution::stepwise || !kernel_resolves_beneath()) {
    return open_stepwise(top, relative, flags);
  }
  for (int attempt = 0; attempt < kKernelAttempts; ++attempt) {
    const long fd = openat2_folder(top, relative.empty() ? "." : relative.c_str(), flags);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EAGAIN: a rename elsewhere raced the lookup and the kernel asks for a retry; under a stream of
    // renames the stepwise walk, which never needs one, takes over.
    if (errno == EAGAIN) continue;
    // RESOLVE_BENEATH answers EXDEV for a path that would leave `top`, which only a link can make here.
    if (errno == EXDEV) return tl::unexpected(ELOOP);
    return tl::unexpected(errno);
  }
  return open_stepwise(top, relative, flags);
}

SysResult<UniqueFd> open_beneath(int top, const std::string& relative, BeneathResolution resolution, int flags) {
  auto opened = resolve_beneath(top, relative, resolution, flags);
  if (!opened && opened.error() == ENOTDIR) return tl::unexpected(link_or_not_folder(top, relative));
  return opened;
}

SysResult<UniqueFd> open_from_root(const std::string& path, BeneathResolution resolution, int flags) {
  if (path.empty() || path.front() != '/') return tl::unexpected(EINVAL);
  const int root = ::open("/", kHeldFolderFlags);
  if (root < 0) return tl::unexpected(errno);
  const UniqueFd top(root);
  std::string relative = path.substr(1);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return open_beneath(top.get(), relative, resolution, flags);
}

}  // namespace

bool kernel_resolves_beneath() {
  // ENOSYS on kernels before 5.6, EPERM or ENOSYS where a sandbox filters the call.
  static const bool resolves = [] {
    const long fd = openat2_folder(AT_FDCWD, ".");
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
    return errno != ENOSYS && errno != EPERM;
  }();
  return resolves;
}

SysResult<UniqueFd> open_folder_beneath(int top, const std::string& relative, BeneathResolution resolution) {
  return open_beneath(top, relative, resolution, kFolderFlags);
}

SysResult<UniqueFd> open_folder_from_root(const std::string& path, BeneathResolution resolution) {
  return open_from_root(path, resolution, kFolderFlags);
}

SysResult<UniqueFd> hold_folder_from_root(const std::string& path, BeneathResolution resolution) {
  return open_from_root(path, resolution, kHeldFolderFlags);
}

base::Error replaced_by_link(std::string_view shown) {
  std::string message(shown);
  message += " was replaced by a link since it was shown";
  return {base::ErrorKind::invalid_input, std::move(message)};
}

base::Result<UniqueFd> open_destination_folder(const std::string& system, std::string_view shown,
                                               std::string_view context) {
  auto opened = open_folder_from_root(system);
  if (opened) return std::move(*opened);
  if (opened.error() == ELOOP) return base::fail(replaced_by_link(shown));
  return base::fail(file_error(opened.error(), context));
}

bool same_item(const FileStatus& a, const FileStatus& b) {
  return a.device() == b.device() && a.inode == b.inode && (a.mode & S_IFMT) == (b.mode & S_IFMT);
}

}  // namespace os
