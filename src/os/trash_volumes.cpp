// The trash folders that serve a user: the home trash and each volume's, the folders they own, and the
// folder an item goes back to, reached one component at a time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/beneath.h"
#include "os/trash_internal.h"
#include "os/user_dirs.h"

namespace os {
namespace trash_detail {
namespace {

// Works out which trash folders a user has and opens them by descriptor. volume_trash chooses
// where an item of a volume goes, trying the user's folder in a shared .Trash before .Trash-<uid>
// and creating it if needed; trash_folders only lists such candidates. For an item already in the
// trash, open_item_folders yields its files/ and info/, and open_origin the folder it came from.
// Trash folders pass through open_owned_folder, which refuses links and folders of other users.
std::string uid_text(const TrashConfig& config) { return std::to_string(config.uid); }

/// Opens the origin folder of a per-volume item from the volume's top, one component at a time and never
/// through a link, so a planted record cannot lead a restore off its volume.
SysResult<UniqueFd> open_origin_on_volume(const TrashedItem& item) {
  auto folder = open_folder_from_root(item.topdir);
  if (!folder) return folder;
  std::string_view inside = item.origin_folder;
  // With topdir "/mnt/u", the origin "/mnt/u/a/b" leaves "/a/b" to walk. An origin equal to topdir
  // leaves no parts, so the top itself is returned. For "/" nothing needs cutting.
  if (same_or_inside(inside, item.topdir)) inside.remove_prefix(item.topdir == "/" ? 0 : item.topdir.size());
  for (std::string_view part : components(inside)) {
    int fd = ::openat(folder->get(), std::string(part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link refused by O_NOFOLLOW is reported like any other entry that is not a folder.
    if (fd < 0) return tl::unexpected(errno == ELOOP ? ENOTDIR : errno);
    // The parent's descriptor is closed only here, after the child was opened through it.
    folder = UniqueFd(fd);
  }
  return folder;
}

}  // namespace

// Strictly inside, by text alone: dot parts are not resolved. For the folder "/mnt/u", the path
// "/mnt/u2/x" fails because its byte 6 is "2" and not a slash, and "/mnt/u/" fails on length.
bool lies_inside(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

bool same_or_inside(std::string_view path, std::string_view folder) {
  return path == folder || lies_inside(path, folder);
}

SysResult<UniqueFd> open_owned_folder(int folder_fd, const std::string& name, std::uint32_t uid) {
  int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno == ELOOP ? ENOTDIR : errno);
  UniqueFd folder(fd);
  // The owner is read from the open descriptor, so the folder checked is the one returned, even if
  // the name changes hands meanwhile.
  auto status = stat_fd(fd);
  if (!status) return tl::unexpected(status.error());
  if (status->uid != uid) return tl::unexpected(EPERM);
  return folder;
}

SysResult<UniqueFd> make_owned_folder(int folder_fd, const std::string& name, std::uint32_t uid) {
  // An existing entry is no error yet: the open that follows decides whether it is a real folder
  // owned by `uid`.
  if (::mkdirat(folder_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(errno);
  return open_owned_folder(folder_fd, name, uid);
}

SysResult<std::uint64_t> mount_id_at(int folder_fd, const std::string& name, LinkMode mode) {
  struct statx sx {};
  int flags = mode == LinkMode::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  if (::statx(folder_fd, name.c_str(), flags, STATX_MNT_ID, &sx) != 0) return tl::unexpected(errno);
  // statx can succeed without supplying the mount id; the mask tells whether the field was filled.
  if ((sx.stx_mask & STATX_MNT_ID) == 0) return tl::unexpected(ENOTSUP);
  return static_cast<std::uint64_t>(sx.stx_mnt_id);
}

// The place need not exist: each failed lookup moves to the parent, so the nearest ancestor that
// answers decides. The climb ends at "/".
std::optional<std::uint64_t> mount_id_of_place(std::string path) {
  for (;;) {
    auto id = mount_id_at(kCurrentFolder, path, LinkMode::follow);
    if (id) return *id;
    if (path == "/") return std::nullopt;
    path = parent_of(path);
  }
}

base::Result<std::pair<UniqueFd, std::string>> volume_trash(const TrashConfig& config, const std::string& topdir,
                                                            const std::string& path) {
  auto top = open_folder(topdir);
  if (!top) return base::fail(fail_at(top.error(), topdir));
  auto shared = stat_at(top->get(), ".Trash", LinkMode::no_follow);
  // The sticky bit keeps users from removing or renaming each other's folders in a shared .Trash.
  // A link does not pass is_dir() here, as it is not followed.
  if (shared && shared->is_dir() && (shared->mode & S_ISVTX) != 0) {
    int fd = ::openat(top->get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      UniqueFd shared_fd(fd);
      // Any failure in the shared folder is dropped and falls through to .Trash-<uid>.
      if (auto own = make_owned_folder(fd, uid_text(config), config.uid)) {
        return std::pair{std::move(*own), joined(joined(topdir, ".Trash"), uid_text(config))};
      }
    }
  }
  const std::string name = ".Trash-" + uid_text(config);
  auto own = make_owned_folder(top->get(), name, config.uid);
  if (!own) {
    return base::fail(base::ErrorKind::unsupported, path + ": no trash folder can be used on its volume");
  }
  return std::pair{std::move(*own), joined(topdir, name)};
}

std::vector<std::pair<std::string, std::string>> trash_folders(const TrashConfig& config,
                                                               const std::vector<std::string>& topdirs) {
  std::vector<std::pair<std::string, std::string>> folders;
  // An empty second member marks the home trash, matching the empty topdir that open_origin tests.
  if (!config.home_trash.empty()) folders.emplace_back(config.home_trash, std::string());
  for (const std::string& topdir : topdirs) {
    const std::string shared = joined(topdir, ".Trash");
    auto status = stat_at(kCurrentFolder, shared, LinkMode::no_follow);
    if (status && status->is_dir() && (status->mode & S_ISVTX) != 0) {
      folders.emplace_back(joined(shared, uid_text(config)), topdir);
    }
    // Listed even beside a usable .Trash, since volume_trash may have fallen back to it earlier.
    folders.emplace_back(joined(topdir, ".Trash-" + uid_text(config)), topdir);
  }
  return folders;
}

SysResult<UniqueFd> open_origin(const TrashedItem& item) {
  return item.topdir.empty() ? open_folder_from_root(item.origin_folder) : open_origin_on_volume(item);
}

base::Result<std::pair<UniqueFd, UniqueFd>> open_item_folders(const TrashConfig& config, const TrashedItem& item) {
  const std::string& stored = item.stored_name;
  // Such a name could lead out of files/, so the test made in read_item is repeated before any
  // folder is opened.
  if (stored.empty() || stored == "." || stored == ".." || stored.find('/') != std::string::npos) {
    return base::fail(fail_at(EINVAL, item.id));
  }
  auto trash = open_owned_folder(kCurrentFolder, item.trash_folder, config.uid);
  if (!trash) return base::fail(fail_at(trash.error(), item.trash_folder));
  // Both subfolders are opened through the same trash descriptor, so they belong to one trash
  // folder even if its path is replaced.
  auto files = open_owned_folder(trash->get(), "files", config.uid);
  if (!files) return base::fail(fail_at(files.error(), joined(item.trash_folder, "files")));
  auto info = open_owned_folder(trash->get(), "info", config.uid);
  if (!info) return base::fail(fail_at(info.error(), joined(item.trash_folder, "info")));
  return std::pair{std::move(*files), std::move(*info)};
}

}  // namespace trash_detail

TrashConfig current_trash_config() {
  TrashConfig config;
  config.uid = ::getuid();
  // Without a home folder `home_trash` is left unset, and trash_folders skips an empty one.
  if (std::optional<std::string> home = home_folder()) config.home_trash = data_home(*home) + "/Trash";
  return config;
}

}  // namespace os
