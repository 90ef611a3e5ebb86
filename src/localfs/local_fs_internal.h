#pragma once
/// The local location's own helpers, shared by its source files and its tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "localfs/entries.h"
#include "os/files.h"
#include "os/system_path.h"
#include "runtime/channel.h"
#include "vfs/interface_records.h"
#include "vfs/records.h"

namespace localfs::detail {

/// Folders of more entries than this are converted on several threads, in chunks of at least this many.
inline constexpr std::size_t kChunkEntries = 256;
/// At most this many threads convert one folder or measure one tree.
inline constexpr unsigned kMaxThreads = 8;

/// The threads a large listing or a tree measure uses: the processors online, at most 8; 4 when the
/// system does not say.
unsigned worker_threads();

/// The path the system calls use for `path` as shown, through the one look-alike check of the local disk
/// (`os::system_path`): an item shown with U+FFFD that cannot be told apart from another is refused
/// (`invalid_input`), so an operation never reaches a different item.
using os::system_path;

/// The path of `name` (raw bytes) in the absolute folder `folder`, in display form.
std::string child_path(const std::string& folder, const std::string& name);

/// "{verb} {path}: {system error text}" with the kind of `code`.
base::Error path_error(int code, std::string_view verb, const std::string& path);

/// The local entry rule: the entry for `raw` in the open folder `folder_fd` (whose absolute path is
/// `folder`), or none when it vanished since the folder was read. An entry whose metadata cannot be read
/// for another reason keeps what its folder record says (kind only). Children are counted when
/// `count_children` is set and the entry is a folder (or a link to one).
std::optional<vfs::FileMeta> convert_entry(int folder_fd, const std::string& folder, const os::RawEntry& raw,
                                           bool count_children, const StopTest& stop = {});

/// Reads every record of the open folder. `skip_failures` ends quietly at a failed read instead of
/// failing (the walk listing); the error otherwise is "cannot read {shown}: {}".
base::Result<std::vector<os::RawEntry>> read_records(int folder_fd, const std::string& shown, bool skip_failures);

/// Converts every record with the entry rule on up to `threads` threads (chunks of at least 256, joined
/// in chunk order, so the result follows `records` whatever the split), leaving out vanished entries.
std::vector<vfs::FileMeta> convert_all(int folder_fd, const std::string& folder,
                                       const std::vector<os::RawEntry>& records, bool count_children,
                                       unsigned threads);

/// The whole sorted listing of `path`, converted on up to `threads` threads.
base::Result<std::vector<vfs::FileMeta>> list_folder(const std::string& path, unsigned threads);

/// The walk listing of `path`: unsorted, no child counts, unreadable records skipped.
base::Result<std::vector<vfs::FileMeta>> list_folder_for_walk(const std::string& path);

/// The usage listing of `path`: one row per entry with its allocated bytes and, for a file that occupies
/// space, its (device, inode) key; no entry is opened.
base::Result<vfs::UsageListing> list_folder_usage(const std::string& path);

/// The producer of a streamed listing: sends the entries of `path` in growing batches, then the folders
/// again with their child counts (batches marked `repeats`), the last batch marked complete; a failure is
/// sent as the last item. Stops as soon as the receiver has gone. A batch also leaves once `batch_time` has
/// passed since the last one. Answers the number of entries it converted (first pass).
std::size_t produce_listing(const std::string& path, runtime::Sender<vfs::ListingItem>& sender,
                            std::chrono::steady_clock::duration batch_time = std::chrono::milliseconds(30));

/// The size of the tree at `path` measured on `threads` threads; stops when `cancel` is raised.
vfs::FolderSize measure_tree(const std::string& path, std::stop_token cancel, unsigned threads);

}  // namespace localfs::detail
