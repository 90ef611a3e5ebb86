#pragma once
/// The local file system's system calls: descriptors, item metadata (statx), folder reading (getdents64),
/// links, canonical paths, renames, and the user and group names of ids. Failures are errno values; the
/// callers turn them into messages with os/errors.h.
///
/// Calls that take a folder descriptor and a name work relative to that folder, so long paths never reach
/// PATH_MAX and no component is resolved twice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

#include "os/unique_fd.h"

namespace os {

/// A value or the errno of the call that failed.
template <class T>
using SysResult = tl::expected<T, int>;

/// The failure of a call that found another item at a name than the one it was to act on: a folder swapped
/// for another, or for a link, since it was looked at (never a system errno).
inline constexpr int kNotSameItem = -2;

/// "The current folder" for the calls that take a folder descriptor.
inline constexpr int kCurrentFolder = -100;  // AT_FDCWD

/// A point in time as the file system stores it.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  ///< 0 to 999,999,999, added to `seconds` (also before 1970)
};

/// The metadata of one item.
struct FileStatus {
  std::uint32_t mode = 0;  ///< type and permission bits
  std::uint64_t size = 0;
  std::uint64_t blocks = 0;  ///< 512-byte blocks allocated
  std::uint32_t device_major = 0;
  std::uint32_t device_minor = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  Timestamp modified;
  Timestamp accessed;
  Timestamp changed;  ///< the last change of the item's metadata or content (a rename or replace included)
  std::optional<Timestamp> born;  ///< only where the file system records it
  bool is_mount_root = false;     ///< the item is the top of a mounted file system
  bool compressed = false;        ///< the file system compresses the item (as `item_attributes` reads it)
  bool encrypted = false;         ///< the file system encrypts the item (as `item_attributes` reads it)

  bool is_dir() const;
  bool is_symlink() const;
  /// The device number (makedev of major and minor).
  std::uint64_t device() const;
};

enum class LinkMode { no_follow, follow };

/// Metadata of `name` relative to the folder `folder_fd` (or `kCurrentFolder` with a path).
SysResult<FileStatus> stat_at(int folder_fd, const std::string& name, LinkMode mode);
/// Metadata of an open descriptor.
SysResult<FileStatus> stat_fd(int fd);
/// True when `path` names an existing folder, links followed.
inline bool is_existing_folder(const std::string& path) {
  const SysResult<FileStatus> status = stat_at(kCurrentFolder, path, LinkMode::follow);
  return status && status->is_dir();
}
/// As `stat_at` with `no_follow`, letting a network file system answer from what it last learnt instead
/// of asking its server: a mount point whose server has stopped answering still answers here at once.
SysResult<FileStatus> cached_stat_at(int folder_fd, const std::string& name);
/// As `stat_at` with `no_follow`, asking only for type and size and letting a network file system answer
/// from its cache: the cheap form for measuring trees.
SysResult<FileStatus> quick_stat_at(int folder_fd, const std::string& name);
/// The type bits of the mode of `name` relative to `folder_fd` (links followed or not), nothing else read:
/// the cheap form for learning what an entry is.
SysResult<std::uint32_t> file_type_at(int folder_fd, const std::string& name, LinkMode mode);
/// True when the type bits of `mode` say folder / link.
bool is_folder_mode(std::uint32_t mode);
bool is_link_mode(std::uint32_t mode);

/// Opens the folder `name` (relative to `folder_fd`, links followed) for reading its entries. Anything
/// that is not a folder fails at once with ENOTDIR (a FIFO is never opened for reading).
SysResult<UniqueFd> open_folder_at(int folder_fd, const std::string& name);
inline SysResult<UniqueFd> open_folder(const std::string& path) { return open_folder_at(kCurrentFolder, path); }

/// Kinds a folder entry may announce before its metadata is read.
/// The kind a folder's record gives an entry: `file` a regular file, `other` a FIFO, socket or device.
enum class EntryType { unknown, folder, link, file, other };

/// One raw folder entry: the name as the system stores it (any bytes but "/" and NUL).
struct RawEntry {
  std::string name;
  EntryType type = EntryType::unknown;
};

/// One raw folder entry as read: the name points into the reader's buffer and stays valid only until the
/// reader's next call.
struct EntryView {
  std::string_view name;
  EntryType type = EntryType::unknown;
};

/// Reads the entries of an open folder in the system's order, without "." and "..", a 64 KiB buffer at a
/// time. The reader borrows the descriptor.
class FolderReader {
 public:
  explicit FolderReader(int folder_fd);
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  /// The next entry, none at the end, or the errno of a failed read (the reader then stays at the end).
  SysResult<std::optional<RawEntry>> next();
  /// `next` without copying the name: for readers that keep few of the names or none.
  SysResult<std::optional<EntryView>> next_view();

 private:
  int fd_;
  char* buffer_;
  long filled_ = 0;
  long offset_ = 0;
  bool ended_ = false;
};

/// The target text of the link `name` relative to `folder_fd`; EINVAL when it is no link.
SysResult<std::string> read_link_at(int folder_fd, const std::string& name);

/// The absolute path of `path` with every link, "." and ".." resolved; the item must exist.
SysResult<std::string> real_path(const std::string& path);

/// The process's current folder.
SysResult<std::string> current_folder();

/// Renames `from` to `to`, replacing an item at `to` in one step (both on one file system).
SysResult<void> rename_replacing(const std::string& from, const std::string& to);

/// Sets the permission bits of `path` (links followed).
SysResult<void> change_mode(const std::string& path, std::uint32_t mode);

/// A handle on the folder `path` (links followed) that names it without reading it: the folder the `_at`
/// calls work in, also when the user may pass it but not list it. Anything but a folder fails with ENOTDIR.
SysResult<UniqueFd> hold_folder(const std::string& path);

/// How `change_mode_at` reaches the item: `best` asks the kernel to change the mode at the name without
/// following a link there (fchmodat2, Linux 6.6 on), and falls back to `opened` where the kernel has no such
/// call; `opened` opens the item for reading without following a link and changes the mode through that
/// descriptor (so an item the user may not read is refused). `opened` is there so that tests can hold the
/// fallback to what `best` guarantees.
enum class ModeChange { best, opened };

/// Sets the permission bits (the lowest 12 bits of `mode`) of the item `name` (one component, no "/") in
/// the folder `folder_fd` without ever following a link at `name`: a link there, also one traded in for
/// the item at any moment, fails with EOPNOTSUPP and its target keeps its mode.
SysResult<void> change_mode_at(int folder_fd, const std::string& name, std::uint32_t mode,
                               ModeChange way = ModeChange::best);

/// The user's home folder: $HOME when set and not empty, else the password database's entry of the real
/// user; none when neither gives one.
std::optional<std::string> home_folder();

/// The home folder that the password database gives the real user; none when it gives none.
std::optional<std::string> account_home_folder();

/// The account name of `uid` / the group name of `gid`, none when the system knows no name for it.
std::optional<std::string> user_name(std::uint32_t uid);
std::optional<std::string> group_name(std::uint32_t gid);

}  // namespace os
