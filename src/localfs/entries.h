#pragma once
/// How the local location describes one item: the entry rule shared by every local listing and by `stat`,
/// the identity of an item, the time conversion, and the order of a sorted listing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_identity.h"
#include "os/files.h"
#include "vfs/listing_order.h"
#include "vfs/records.h"

namespace localfs {

/// The local listing's order is the one every location sorts by.
using vfs::ListingKey;
using vfs::ListingRun;
using vfs::sort_listing;

/// Milliseconds since 1970-01-01 UTC, truncated toward zero: 1.5 ms before 1970 gives -1.
std::int64_t millis_since_epoch(os::Timestamp time);

/// The identity of an item on this computer, the rule the local moves of a batch rename compare by.
using os::file_identity;
using os::identity_text;

/// The entry of the item at `path` (an absolute path in display form; its last component is the name,
/// "/" is named "/"). `own` is the item's metadata without following a link, `target` that of a link's
/// target. is_symlink comes from `own`; is_dir, size, modified and mode from `target` when present, else from
/// `own`: a link to a folder is a folder with is_symlink set, a dangling link is described by itself.
/// Folders have size 0. hidden is a leading "." in the name. The identity (`file_identity` of `own`) is
/// kept in `version_tag`, which never leaves the process.
vfs::FileMeta build_entry(const std::string& path, const std::optional<os::FileStatus>& own,
                          const std::optional<os::FileStatus>& target, std::optional<std::uint32_t> child_count);

/// What `build_entry` takes from an item's metadata, kept small for listings that describe many entries
/// after reading them all.
struct EntryFacts {
  bool is_dir = false;
  bool is_symlink = false;
  bool has_identity = false;  ///< `own` was read: device and inode hold its identity
  bool has_metadata = false;  ///< size, modified and mode hold the effective metadata
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  os::Timestamp modified;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::uint32_t> child_count;
};

/// The facts `build_entry` would use, from the same metadata.
EntryFacts entry_facts(const std::optional<os::FileStatus>& own, const std::optional<os::FileStatus>& target,
                       std::optional<std::uint32_t> child_count);

/// `build_entry` from facts, for an entry whose display name is known: `name` must be the last component
/// of `path`.
vfs::FileMeta describe_entry(std::string name, std::string path, const EntryFacts& facts);

/// Tested by `count_entries` after every 64 entries it reads; true stops the count.
using StopTest = std::function<bool()>;

/// The number of entries of the folder `name` relative to `folder_fd` ("." and ".." left out), stopping
/// at 4,294,967,295. None when it is no folder, cannot be opened or read, or `stop` said so, and for the
/// top of a mounted file system that the mount table gives a network type: its stopped server would hold
/// the count, and the listing with it, for as long as it stays stopped. That top is told from what the
/// file system last learnt, so its server is never asked.
std::optional<std::uint32_t> count_entries(int folder_fd, const std::string& name, const StopTest& stop = {});

/// `count_entries` for an entry whose own metadata (links not followed) `own` was just read.
/// `is_plain_folder(own)` tells the entries it counts without another look.
std::optional<std::uint32_t> count_entries(int folder_fd, const std::string& name, const os::FileStatus& own,
                                           const StopTest& stop = {});

/// True when `own` (an entry's own metadata, links not followed) is a folder that is no top of a mounted
/// file system: `count_entries` of it only opens and reads it, so `count_plain_folder` counts it alike.
bool is_plain_folder(const os::FileStatus& own);

/// `count_entries` of a folder whose own metadata showed `is_plain_folder`: no other look at it.
std::optional<std::uint32_t> count_plain_folder(int folder_fd, const std::string& name, const StopTest& stop = {});


}  // namespace localfs
