/*
 * Wraps file system calls so that failures come back as errno values and opened descriptors in
 * owning handles. The metadata calls differ in their statx flags and mask, and `status_of` turns
 * the raw record into a `FileStatus`. `FolderReader` parses getdents64 records out of a buffer
 * that one reader on a thread can leave to the next. A mode change at a name tries one system call
 * first and can fall back to an opened descriptor, while the user and group lookups share one loop
 * that grows its buffer and answer none on failure.
 */
#include "os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/retry.h"
#include "os/entry_status.h"

namespace os {
namespace {

// The header spells the value out as a plain number, so a platform where it differs stops the
// build here instead of resolving names against a wrong descriptor.
static_assert(kCurrentFolder == AT_FDCWD);

constexpr std::size_t kFolderBuffer = 64 * 1024;

/// The layout getdents64 fills.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

Timestamp timestamp_of(const struct statx_timestamp& t) {
  return Timestamp{t.tv_sec, t.tv_nsec};
}

// Copies the basic fields whether or not the caller's mask asked for them, so after a narrow query
// such as `quick_stat_at` only the requested ones may be relied on.
FileStatus status_of(const struct statx& sx) {
  FileStatus status;
  status.mode = sx.stx_mode;
  status.size = sx.stx_size;
  status.blocks = sx.stx_blocks;
  status.device_major = sx.stx_dev_major;
  status.device_minor = sx.stx_dev_minor;
  status.inode = sx.stx_ino;
  status.uid = sx.stx_uid;
  status.gid = sx.stx_gid;
  status.modified = timestamp_of(sx.stx_mtime);
  status.accessed = timestamp_of(sx.stx_atime);
  status.changed = timestamp_of(sx.stx_ctime);
  // A file system that reports no birth time leaves this bit clear, and `born` stays empty instead
  // of reading as 1970.
  if ((sx.stx_mask & STATX_BTIME) != 0) status.born = timestamp_of(sx.stx_btime);
  // The attribute counts only when the mask says it can be reported, so an older kernel gives
  // false here.
  status.is_mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                         (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  status.compressed = (sx.stx_attributes & STATX_ATTR_COMPRESSED) != 0;
  status.encrypted = (sx.stx_attributes & STATX_ATTR_ENCRYPTED) != 0;
  return status;
}

SysResult<FileStatus> run_statx(int folder_fd, const char* name, int flags, unsigned mask) {
  struct statx sx;
  if (::statx(folder_fd, name, flags, mask, &sx) != 0) return tl::unexpected(errno);
  return status_of(sx);
}

// Some file systems leave the type unfilled, so `unknown` is a normal answer and the caller has to
// learn the type from the metadata, for example with `file_type_at`.
EntryType entry_type_of(unsigned char d_type) {
  switch (d_type) {
    case DT_DIR: return EntryType::folder;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: return EntryType::unknown;
    case DT_REG: return EntryType::file;
    default: return EntryType::other;
  }
}

/// Runs a getpwuid_r-style lookup with a growing buffer.
template <class Record, class Lookup>
std::optional<std::string> lookup_name(Lookup lookup, char* Record::*field) {
  // The buffer grows fourfold, and only on ERANGE: 1,024 bytes, then 4,096, up to 16 MiB on the
  // eighth try, after which the answer is none.
  std::size_t size = 1024;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::unique_ptr<char[]> buffer(new char[size]);
    Record record;
    Record* found = nullptr;
    int code = lookup(&record, buffer.get(), size, &found);
    if (code == ERANGE) {
      size *= 4;
      continue;
    }
    // A lookup without a match can return code 0 and leave `found` null, so both are tested before
    // the field is read.
    if (code != 0 || found == nullptr || found->*field == nullptr) return std::nullopt;
    // The field points into `buffer`, which is freed on return, so the text is copied out first.
    return std::string(found->*field);
  }
  return std::nullopt;
}

}  // namespace

SysResult<EntryStatus> entry_status_at(int folder_fd, const char* name, LinkMode mode) {
  const int flags = mode == LinkMode::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  struct statx sx;
  if (::statx(folder_fd, name, flags, STATX_BASIC_STATS, &sx) != 0) return tl::unexpected(errno);
  // The link count travels beside the status because `FileStatus` has no field for it.
  return EntryStatus{status_of(sx), sx.stx_nlink};
}

bool FileStatus::is_dir() const { return S_ISDIR(mode); }
bool FileStatus::is_symlink() const { return S_ISLNK(mode); }
std::uint64_t FileStatus::device() const { return makedev(device_major, device_minor); }

SysResult<FileStatus> stat_at(int folder_fd, const std::string& name, LinkMode mode) {
  int flags = mode == LinkMode::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  return run_statx(folder_fd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME);
}

SysResult<FileStatus> stat_fd(int fd) {
  // With AT_EMPTY_PATH the empty name stands for the descriptor itself, so no path is resolved
  // again.
  return run_statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME);
}

SysResult<FileStatus> cached_stat_at(int folder_fd, const std::string& name) {
  return run_statx(folder_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_BTIME);
}

SysResult<FileStatus> quick_stat_at(int folder_fd, const std::string& name) {
  return run_statx(folder_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE);
}

SysResult<std::uint32_t> file_type_at(int folder_fd, const std::string& name, LinkMode mode) {
  int flags = mode == LinkMode::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  struct statx sx;
  if (::statx(folder_fd, name.c_str(), flags, STATX_TYPE, &sx) != 0) return tl::unexpected(errno);
  return static_cast<std::uint32_t>(sx.stx_mode & S_IFMT);
}

bool is_folder_mode(std::uint32_t mode) { return S_ISDIR(mode); }
bool is_link_mode(std::uint32_t mode) { return S_ISLNK(mode); }

SysResult<UniqueFd> open_folder_at(int folder_fd, const std::string& name) {
  int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  return UniqueFd(fd);
}

namespace {

/// The buffer of the last reader that ended on this thread, kept for the next: a walk reads one folder
/// after another, and a fresh 64 KiB block for each made the allocator sort its free lists every time.
struct SpareFolderBuffer {
  char* buffer = nullptr;
  ~SpareFolderBuffer() { delete[] buffer; }
};

// One per thread, so handing the buffer over needs no lock.
thread_local SpareFolderBuffer spare_folder_buffer;

}  // namespace

// Takes the spare and leaves null in its place, so a second reader made while this one lives, as
// in a nested walk, allocates its own buffer and never overwrites this one's records.
FolderReader::FolderReader(int folder_fd)
    : fd_(folder_fd), buffer_(std::exchange(spare_folder_buffer.buffer, nullptr)) {
  if (buffer_ == nullptr) buffer_ = new char[kFolderBuffer];
}

FolderReader::~FolderReader() {
  // At most one spare is kept: when two nested readers end, the first leaves its buffer and the
  // second frees its own.
  if (spare_folder_buffer.buffer == nullptr) {
    spare_folder_buffer.buffer = buffer_;
  } else {
    delete[] buffer_;
  }
}

SysResult<std::optional<RawEntry>> FolderReader::next() {
  auto entry = next_view();
  if (!entry) return tl::unexpected(entry.error());
  if (!*entry) return std::optional<RawEntry>();
  return std::optional<RawEntry>(RawEntry{std::string((*entry)->name), (*entry)->type});
}

// Serves records from the buffer and asks the kernel for more only when `offset_` reaches
// `filled_`. Once `ended_` is set it answers none without a system call, also after a failed read,
// so an error is reported once.
SysResult<std::optional<EntryView>> FolderReader::next_view() {
  for (;;) {
    if (ended_) return std::optional<EntryView>();
    if (offset_ >= filled_) {
      long count = base::retry_interrupted([&] { return ::syscall(SYS_getdents64, fd_, buffer_, kFolderBuffer); });
      if (count < 0) {
        int code = errno;
        ended_ = true;
        return tl::unexpected(code);
      }
      if (count == 0) {
        ended_ = true;
        continue;
      }
      filled_ = count;
      offset_ = 0;
    }
    auto* record = reinterpret_cast<LinuxDirent64*>(buffer_ + offset_);
    // Records vary in length, so the step is the record's own `d_reclen`. It is taken before the
    // name test, so that skipping "." or ".." still moves on.
    offset_ += record->d_reclen;
    std::string_view name(record->d_name);
    if (name == "." || name == "..") continue;
    return std::optional<EntryView>(EntryView{name, entry_type_of(record->d_type)});
  }
}

SysResult<std::string> read_link_at(int folder_fd, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = ::readlinkat(folder_fd, name.c_str(), target.data(), target.size());
    if (length < 0) return tl::unexpected(errno);
    // readlinkat cuts a long target without an error, so a full buffer may hold only a part: a
    // target of 255 bytes is accepted at once, one of 256 is read again with room for 512.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

SysResult<std::string> real_path(const std::string& path) {
  // Given null, realpath allocates the result with malloc, so it is released with free after the
  // copy.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return tl::unexpected(errno);
  std::string result(resolved);
  std::free(resolved);
  return result;
}

SysResult<std::string> current_folder() {
  // With null and size 0, glibc allocates as much as the path needs, so no length has to be
  // guessed.
  char* folder = ::getcwd(nullptr, 0);
  if (folder == nullptr) return tl::unexpected(errno);
  std::string result(folder);
  std::free(folder);
  return result;
}

SysResult<void> rename_replacing(const std::string& from, const std::string& to) {
  if (::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) != 0) return tl::unexpected(errno);
  return {};
}

SysResult<void> change_mode(const std::string& path, std::uint32_t mode) {
  // The mask drops the type bits, so a whole `FileStatus::mode` may be passed in: 0100644 becomes
  // 0644.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return tl::unexpected(errno);
  return {};
}

SysResult<UniqueFd> hold_folder(const std::string& path) {
  // O_PATH needs no read permission on the folder, but the handle cannot list it: a `FolderReader`
  // on it fails with EBADF.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  return UniqueFd(fd);
}

namespace {

/// The system call number of fchmodat2 (the same on every architecture), which this C library may not name.
constexpr long kFchmodat2 = 452;

/// `change_mode_at` through a descriptor of the item opened without following a link: what the descriptor
/// holds is the item that was at the name, never anything a link there leads to.
SysResult<void> change_mode_of_opened(int folder_fd, const std::string& name, mode_t bits) {
  auto type = file_type_at(folder_fd, name, LinkMode::no_follow);
  if (!type) return tl::unexpected(type.error());
  if (S_ISLNK(*type)) return tl::unexpected(EOPNOTSUPP);
  // Only folders and files are opened: opening a device or a FIFO may act on what it stands for.
  if (!S_ISDIR(*type) && !S_ISREG(*type)) return tl::unexpected(EOPNOTSUPP);
  // One way to open both, so that a link at the name, the only component resolved, always fails with
  // ELOOP: refused as the link it was at that moment.
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // O_NOFOLLOW reports a link as ELOOP, which becomes the code the type check above gives, so
  // callers see one error for a link however late it appeared.
  if (fd < 0) return tl::unexpected(errno == ELOOP ? EOPNOTSUPP : errno);
  UniqueFd held(fd);
  // The name may have been given to another item between the type check and the open, so the type
  // is checked again on the descriptor, which stays with one item.
  struct stat status;
  if (::fstat(held.get(), &status) != 0) return tl::unexpected(errno);
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return tl::unexpected(EOPNOTSUPP);
  if (::fchmod(held.get(), bits) != 0) return tl::unexpected(errno);
  return {};
}

}  // namespace

SysResult<void> change_mode_at(int folder_fd, const std::string& name, std::uint32_t mode, ModeChange way) {
  const auto bits = static_cast<mode_t>(mode & 07777);
  if (way == ModeChange::best) {
    if (::syscall(kFchmodat2, folder_fd, name.c_str(), bits, AT_SYMLINK_NOFOLLOW) == 0) return {};
    // Only a kernel without the call leads on to the descriptor way; any other errno is final, so
    // a refusal is not tried a second time by another route.
    if (errno != ENOSYS) return tl::unexpected(errno);
  }
  return change_mode_of_opened(folder_fd, name, bits);
}

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  return account_home_folder();
}

std::optional<std::string> account_home_folder() {
  uid_t uid = ::getuid();
  return lookup_name<struct passwd>(
      [uid](struct passwd* record, char* buffer, std::size_t size, struct passwd** found) {
        return ::getpwuid_r(uid, record, buffer, size, found);
      },
      &passwd::pw_dir);
}

std::optional<std::string> user_name(std::uint32_t uid) {
  return lookup_name<struct passwd>(
      [uid](struct passwd* record, char* buffer, std::size_t size, struct passwd** found) {
        return ::getpwuid_r(uid, record, buffer, size, found);
      },
      &passwd::pw_name);
}

std::optional<std::string> group_name(std::uint32_t gid) {
  // An id without a group and a failed lookup both come back from `lookup_name` as none, so
  // callers cannot tell them apart.
  return lookup_name<struct group>(
      [gid](struct group* record, char* buffer, std::size_t size, struct group** found) {
        return ::getgrgid_r(gid, record, buffer, size, found);
      },
      &group::gr_name);
}

}  // namespace os
