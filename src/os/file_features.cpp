/*
 * Reads and writes the "user." extended attributes of files, and reports what volumes and items
 * support or use in attributes, compression and encryption. Attribute reading goes in two stages:
 * the names are listed, then each value or length is fetched. Another process may change the file
 * between those calls, so the loops retry when something grew and skip what vanished. Functions
 * taking a descriptor stay with the opened item, while those taking a path look it up again on
 * each call.
 */
#include "os/file_features.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace os {
namespace {

constexpr std::string_view kUserPrefix = "user.";
// Only ever queried here, never written: the kind of failure tells whether attributes are
// supported.
constexpr char kProbeName[] = "user.plovik.probe";

bool no_attributes_here(int error) { return error == EOPNOTSUPP || error == ENOTSUP; }

bool keeps_compression_flag(long type) {
  constexpr long kF2fs = 0xF2F52010;
  return type == BTRFS_SUPER_MAGIC || type == kF2fs || type == EXT4_SUPER_MAGIC;  // ext2/3 share the magic
}

SysResult<std::string> attribute_value(int fd, const std::string& name) {
  for (;;) {
    // A zero-sized buffer asks for the length alone. The value may change before the second call:
    // growth gives ERANGE and another round, while shrinking from 10 bytes to 6 is settled by the
    // final resize.
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return tl::unexpected(errno);
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // it grew in between
      return tl::unexpected(errno);
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

/// The NUL-separated attribute names that `list(buffer, size)` gives (an `*listxattr` call); none on a file
/// system without attributes.
template <class List>
SysResult<std::vector<char>> attribute_names(List list) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) {
      if (no_attributes_here(errno)) return std::vector<char>();
      return tl::unexpected(errno);
    }
    // No names (most files): nothing to read, and no second call.
    if (size == 0) return names;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = list(names.data(), names.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // it grew in between
      return tl::unexpected(errno);
    }
    // Cuts the zero bytes left at the end if the list shrank between the calls; they would
    // otherwise be read as empty names.
    names.resize(static_cast<std::size_t>(got));
    return names;
  }
}

}  // namespace

// Keys keep the full attribute name, as in `user_attribute_sizes_at`, so the two results can be
// compared directly.
AttributeSizes sizes_of(const UserAttributes& attributes) {
  AttributeSizes sizes;
  for (const auto& [name, value] : attributes) sizes.emplace(name, value.size());
  return sizes;
}

SysResult<UserAttributes> read_user_attributes(int fd) {
  auto names = attribute_names([fd](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); });
  if (!names) return tl::unexpected(names.error());
  UserAttributes attributes;
  std::size_t start = 0;
  while (start < names->size()) {
    // The string constructor stops at the NUL that ends each name, and the extra 1 steps over it.
    // For "security.selinux" followed by "user.a", `start` goes from 0 to 17 to 24, the end of the
    // list.
    std::string name(names->data() + start);
    start += name.size() + 1;
    if (!name.starts_with(kUserPrefix)) continue;
    auto value = attribute_value(fd, name);
    if (!value) {
      if (value.error() == ENODATA) continue;  // removed since the list was read
      return tl::unexpected(value.error());
    }
    attributes.emplace(std::move(name), std::move(*value));
  }
  return attributes;
}

SysResult<void> write_user_attributes(int fd, const UserAttributes& attributes) {
  for (const auto& [name, value] : attributes) {
    // XATTR_CREATE makes an existing attribute fail with EEXIST instead of being replaced. Names
    // must carry their "user." prefix, as `read_user_attributes` returns them. The first failure
    // ends the loop, and attributes written before it stay on the file.
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), XATTR_CREATE) != 0) return tl::unexpected(errno);
  }
  return {};
}

SysResult<std::uint32_t> volume_features(const std::string& folder) {
  std::uint32_t features = 0;
  // ENODATA means the file system understood the question and merely has no such attribute, so it
  // counts as support. Only an answer of "not supported" leaves the bit clear; other errors fail
  // the call.
  if (::lgetxattr(folder.c_str(), kProbeName, nullptr, 0) >= 0 || errno == ENODATA) {
    features |= kVolumeNamedStreams;
  } else if (!no_attributes_here(errno)) {
    return tl::unexpected(errno);
  }
  struct statfs volume;
  if (::statfs(folder.c_str(), &volume) != 0) return tl::unexpected(errno);
  if (keeps_compression_flag(static_cast<long>(volume.f_type))) features |= kVolumeCompression;
  struct statx sx;
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_TYPE, &sx) != 0) return tl::unexpected(errno);
  // This bit describes the folder itself, not the whole volume, so two folders of one volume can
  // give different answers. `statx` fills `stx_attributes` whatever the mask asks for, so
  // requesting the type alone is enough.
  if ((sx.stx_attributes & STATX_ATTR_ENCRYPTED) != 0) features |= kVolumeEncryption;
  return features;
}

// Gives the same bits as `volume_features` for a folder already open, so renaming or replacing its
// path meanwhile cannot change which folder is asked.
SysResult<std::uint32_t> volume_features_fd(int folder_fd) {
  std::uint32_t features = 0;
  if (::fgetxattr(folder_fd, kProbeName, nullptr, 0) >= 0 || errno == ENODATA) {
    features |= kVolumeNamedStreams;
  } else if (!no_attributes_here(errno)) {
    return tl::unexpected(errno);
  }
  struct statfs volume;
  if (::fstatfs(folder_fd, &volume) != 0) return tl::unexpected(errno);
  if (keeps_compression_flag(static_cast<long>(volume.f_type))) features |= kVolumeCompression;
  struct statx sx;
  if (::statx(folder_fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) != 0) return tl::unexpected(errno);
  if ((sx.stx_attributes & STATX_ATTR_ENCRYPTED) != 0) features |= kVolumeEncryption;
  return features;
}

SysResult<std::uint32_t> item_attributes(int fd) {
  struct statx sx;
  // The empty name with AT_EMPTY_PATH makes `statx` describe the descriptor itself. A file system
  // that does not report these attributes gives 0, just like an ordinary item.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) != 0) return tl::unexpected(errno);
  std::uint32_t attributes = 0;
  if ((sx.stx_attributes & STATX_ATTR_COMPRESSED) != 0) attributes |= kItemCompressed;
  if ((sx.stx_attributes & STATX_ATTR_ENCRYPTED) != 0) attributes |= kItemEncrypted;
  return attributes;
}

SysResult<AttributeSizes> user_attribute_sizes_at(const std::string& path) {
  auto names = attribute_names(
      [&path](char* buffer, std::size_t size) { return ::llistxattr(path.c_str(), buffer, size); });
  if (!names) return tl::unexpected(names.error());
  AttributeSizes sizes;
  std::size_t start = 0;
  while (start < names->size()) {
    std::string name(names->data() + start);
    start += name.size() + 1;
    if (!name.starts_with(kUserPrefix)) continue;
    // Asks for the length only, so no value is loaded however large it is. The `l` calls describe
    // a symbolic link itself, not its target.
    const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) {
      if (errno == ENODATA) continue;  // removed since the list was read
      return tl::unexpected(errno);
    }
    sizes.insert_or_assign(std::move(name), static_cast<std::uint64_t>(length));
  }
  return sizes;
}

SysResult<std::uint32_t> item_attributes_at(const std::string& path) {
  struct statx sx;
  // AT_SYMLINK_NOFOLLOW keeps this in step with `user_attribute_sizes_at`: both describe the link
  // rather than what it points to.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) return tl::unexpected(errno);
  std::uint32_t attributes = 0;
  if ((sx.stx_attributes & STATX_ATTR_COMPRESSED) != 0) attributes |= kItemCompressed;
  if ((sx.stx_attributes & STATX_ATTR_ENCRYPTED) != 0) attributes |= kItemEncrypted;
  return attributes;
}

SysResult<void> set_compressed(int fd, bool compressed) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    if (!compressed) return {};  // no flags at all: nothing is compressed here
    return tl::unexpected(errno);
  }
  // Already in the wanted state: returning here avoids a needless change, which could fail for a
  // caller who may read the flags but not set them.
  if (((flags & FS_COMPR_FL) != 0) == compressed) return {};
  // FS_IOC_SETFLAGS replaces the whole set, so the new value is built from the flags just read to
  // keep the others. Clearing FS_COMPR_FL (0x4) in 0x84 leaves 0x80.
  flags = compressed ? (flags | FS_COMPR_FL) : (flags & ~FS_COMPR_FL);
  if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) return tl::unexpected(errno);
  return {};
}

}  // namespace os
