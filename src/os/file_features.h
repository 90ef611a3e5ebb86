#pragma once
/// What a file carries beside its bytes, and what a volume can hold of it: the `user.*` extended
/// attributes (the named data streams of a file or folder), the compression flag, the encryption state,
/// and the volume feature word that a copy checks before it starts. The feature bits keep the values the
/// rest of the program uses for them (named streams 0x40000, compression 0x10, encryption 0x20000, sparse
/// files 0x40), so the refusal rules read the same on every platform.

#include <cstdint>
#include <map>
#include <string>

#include "os/files.h"

namespace os {

/// Bits of the volume feature word.
inline constexpr std::uint32_t kVolumeCompression = 0x00000010;
inline constexpr std::uint32_t kVolumeSparseFiles = 0x00000040;
inline constexpr std::uint32_t kVolumeEncryption = 0x00020000;
inline constexpr std::uint32_t kVolumeNamedStreams = 0x00040000;

/// Bits of an item's attribute word.
inline constexpr std::uint32_t kItemSparse = 0x00000200;
inline constexpr std::uint32_t kItemCompressed = 0x00000800;
inline constexpr std::uint32_t kItemEncrypted = 0x00004000;

/// The `user.*` attributes of an item: full name ("user.x") to value.
using UserAttributes = std::map<std::string, std::string>;
/// The same attributes as name to value length, the form copies compare.
using AttributeSizes = std::map<std::string, std::uint64_t>;

AttributeSizes sizes_of(const UserAttributes& attributes);

/// Every `user.*` attribute of the open item (a file or a folder); none on a file system without them.
SysResult<UserAttributes> read_user_attributes(int fd);

/// Creates each attribute on the open item; an attribute already there fails with EEXIST.
SysResult<void> write_user_attributes(int fd, const UserAttributes& attributes);

/// The feature word of the volume that holds the folder `folder`: named streams when it stores `user.*`
/// attributes, compression where the file system keeps the compression flag (btrfs, f2fs, ext2/3/4),
/// encryption when the folder itself is encrypted (new items inherit its policy). Never sparse files: holes
/// are kept wherever the file system supports them, and that is never a reason to refuse.
SysResult<std::uint32_t> volume_features(const std::string& folder);

/// `volume_features` of the open folder `folder_fd`.
SysResult<std::uint32_t> volume_features_fd(int folder_fd);

/// The attribute word of the open item: compressed and encrypted as the system reports them.
SysResult<std::uint32_t> item_attributes(int fd);

/// The `user.*` attributes of the item at `path` itself (a link at its end is not followed) as name to
/// value length; none on a file system without them.
SysResult<AttributeSizes> user_attribute_sizes_at(const std::string& path);

/// The attribute word of the item at `path` itself (a link at its end is not followed).
SysResult<std::uint32_t> item_attributes_at(const std::string& path);

/// Sets or clears the compression flag of the open item when it differs from `compressed`. A file system
/// without the flag answers success when `compressed` is false.
SysResult<void> set_compressed(int fd, bool compressed);

}  // namespace os
