#pragma once
/// The local location's own helpers, shared by its source files and its tests.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "localfs/entries.h"
#include "os/files.h"
#include "os/item_changes.h"
#include "os/system_path.h"
#include "runtime/channel.h"
#include "runtime/pool.h"
#include "vfs/interface_records.h"
#include "vfs/records.h"
#include "vfs/vfs.h"

namespace localfs::detail {

/// Folders of more entries than this are converted on several threads, in chunks of at least this many.
inline constexpr std::size_t kChunkEntries = 256;
/// At most this many threads convert one folder or measure one tree.
inline constexpr unsigned kMaxThreads = 8;

/// The threads a large listing or a tree measure uses: the processors online, at most 8; 4 when the
/// system does not say.
unsigned worker_threads();

/// The length of the parts `for_each_part` cuts `n` items into: n split evenly over `threads`, but at
/// least `least` (and at least 1).
inline std::size_t part_size(std::size_t n, unsigned threads, std::size_t least) {
  return std::max<std::size_t>({(n + std::max(threads, 1u) - 1) / std::max(threads, 1u), least, 1});
}

/// How many parts `for_each_part` cuts `n` items into; at least 1.
inline std::size_t part_count(std::size_t n, unsigned threads, std::size_t least) {
  return std::max<std::size_t>((n + part_size(n, threads, least) - 1) / part_size(n, threads, least), 1);
}

/// Runs `work(part, begin, end)` on the `part_count` consecutive parts of [0, n), each on its own thread
/// (the first on the caller's), and returns when all have run. Part 0 always runs, empty when n is 0.
template <class Work>
void for_each_part(std::size_t n, unsigned threads, std::size_t least, Work&& work) {
  const std::size_t parts = part_count(n, threads, least);
  const std::size_t size = part_size(n, threads, least);
  std::vector<std::jthread> workers;
  workers.reserve(parts - 1);
  for (std::size_t part = 1; part < parts; ++part) {
    workers.emplace_back([&work, part, size, n] { work(part, part * size, std::min(n, (part + 1) * size)); });
  }
  work(std::size_t{0}, std::size_t{0}, std::min(n, size));
}

/// The display name of the raw name `raw`: itself when it is valid UTF-8, else shown with U+FFFD.
std::string display_name_of(std::string_view raw);

/// The path of the entry shown as `name` in the absolute folder `folder`.
std::string entry_path(const std::string& folder, std::string_view name);

/// The path the system calls use for `path` as shown, through the one look-alike check of the local disk
/// (`os::system_path`): an item shown with U+FFFD that cannot be told apart from another is refused
/// (`invalid_input`), so an operation never reaches a different item.
using os::system_path;

/// The path of `name` (raw bytes) in the absolute folder `folder`, in display form.
std::string child_path(const std::string& folder, const std::string& name);

/// True when `status` (an item's own, links not followed) describes the item a listing showed as `listed`:
/// the same identity and kind. A listed entry without an identity (made elsewhere) is taken as it is.
bool is_listed_item(const vfs::FileMeta& listed, const os::FileStatus& status);

/// The code a write answers when the folder it writes into leads through a link (`os::open_folder_from_root`
/// met one), which `path_error` turns into `os::replaced_by_link` of that folder.
inline constexpr int kFolderBehindLink = -3;

/// "{verb} {path}: {system error text}" with the kind of `code`; for `kFolderBehindLink`, the refusal of the
/// folder holding `path`.
base::Error path_error(int code, std::string_view verb, const std::string& path);

/// The shown folder holding the shown path `path` ("/" for an item of the root).
std::string shown_parent(const std::string& path);

/// The folder that is to hold a new item at the system path `system`, opened from the root following no
/// link (`kFolderBehindLink` where its path leads through one), and the item's name; EINVAL for "/".
os::SysResult<std::pair<os::UniqueFd, std::string>> open_target_parent(const std::string& system);

/// The metadata the local entry rule takes from the entry `raw` of the open folder `folder_fd`, or none
/// when it vanished since the folder was read; see `convert_entry`.
std::optional<EntryFacts> inspect_entry(int folder_fd, const os::RawEntry& raw, bool count_children,
                                        const StopTest& stop = {});

/// `inspect_entry` without counting children that also answers the entry's own metadata (links not
/// followed) in `own`, or none where it could not be read.
std::optional<EntryFacts> inspect_entry(int folder_fd, const os::RawEntry& raw, std::optional<os::FileStatus>& own);

/// `convert_entry` without counting children that also answers the entry's own metadata, as
/// `inspect_entry` does.
std::optional<vfs::FileMeta> convert_entry(int folder_fd, const std::string& folder, const os::RawEntry& raw,
                                           std::optional<os::FileStatus>& own);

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

/// The whole sorted listing of `path`, converted and sorted on up to `threads` threads.
base::Result<std::vector<vfs::FileMeta>> list_folder(const std::string& path, unsigned threads);

/// The names-only listing of `path`: name, path, hidden, is_dir and is_symlink of every entry in the
/// system's order. The kind comes from the folder record; only an entry of unknown kind is looked at, and
/// only links are followed, to learn whether they lead to folders. Only the entries `keep` keeps are
/// answered, and only their paths are made.
base::Result<std::vector<vfs::FileMeta>> list_folder_names(const std::string& path, const vfs::Vfs::NameFilter& keep);

/// The walk listing of `path`: unsorted, no child counts, unreadable records skipped.
base::Result<std::vector<vfs::FileMeta>> list_folder_for_walk(const std::string& path);

/// The usage listing of `path`: one row per entry with its allocated bytes and, for a file that occupies
/// space, its (device, inode) key; no entry is opened.
base::Result<vfs::UsageListing> list_folder_usage(const std::string& path);

/// `list_folder_for_walk` and `list_folder_usage` of a folder already open: `folder_fd`, shown as `path`,
/// whose system path is `system` (the entries' paths are made from it). With `names_only`, the usage
/// listing is `WalkListings::list_usage_names`'s: rows with their names alone and `row_prefix`, and a
/// link followed only when it has other names (to tell whether its key counts).
base::Result<std::vector<vfs::FileMeta>> list_open_folder_for_walk(int folder_fd, const std::string& path,
                                                                   const std::string& system);
base::Result<vfs::UsageListing> list_open_folder_usage(int folder_fd, const std::string& path,
                                                       const std::string& system, bool names_only = false);

/// `WalkListings::list_names_for_walk` of the folder already open as `folder_fd`, shown as `path`, at the
/// system path `system`: a regular file or a folder whose record gives its kind is described only when
/// `describe` accepts its name; a link, a FIFO, socket or device, or an entry whose record gives no kind
/// (`DT_UNKNOWN`), is always looked at, as `list_open_folder_for_walk` does.
base::Result<vfs::NameListing> list_open_folder_names_for_walk(int folder_fd, const std::string& path,
                                                              const std::string& system,
                                                              const vfs::WalkListings::NameTest& describe);

/// The name listing of `records`, read from the open folder `folder_fd` at the system path `system`, as
/// `list_open_folder_names_for_walk` makes it.
vfs::NameListing name_listing_of(int folder_fd, const std::string& system, std::vector<os::RawEntry> records,
                                 const vfs::WalkListings::NameTest& describe);

/// A reader of the open regular file `fd`, read from where it stands.
std::unique_ptr<vfs::ByteReader> file_reader(os::UniqueFd fd);

/// A reader of the regular file `file` opened by a walk (`os::open_file_to_read_at`) by `name` in the open
/// folder `folder`, which it holds, read from its start up to the size it had when opened (to its end when
/// that size is 0); a `vfs::WalkedFileReader`.
std::unique_ptr<vfs::ByteReader> walk_file_reader(os::FileToRead file, std::shared_ptr<const os::UniqueFd> folder,
                                                  std::string name);

/// The listings of a walk of the tree at `root` (`LocalFs::open_walk`).
std::shared_ptr<vfs::WalkListings> open_walk_below(const std::string& root);

/// The producer of a streamed listing: sends the entries of `path` in growing batches, then the folders
/// again with their child counts (batches marked `repeats`), the last batch marked complete; a failure is sent as the last item.
/// The children of the folders are counted on their own threads from the first batch on, while the first
/// pass goes on; the entries are converted alongside the caller by jobs posted to `pool`, which the caller
/// need not wait for (it converts whatever no job took). Stops within a few entries of each of its threads
/// once the receiver has gone. A first-pass batch also leaves once `batch_time` has passed since the last
/// one. Answers the number of entries it converted (first pass).
std::size_t produce_listing(const std::string& path, runtime::Sender<vfs::ListingItem>& sender,
                            runtime::WorkerPool& pool,
                            std::chrono::steady_clock::duration batch_time = std::chrono::milliseconds(30));

/// The size of the tree at `path` measured on `threads` threads; stops when `cancel` is raised.
vfs::FolderSize measure_tree(const std::string& path, std::stop_token cancel, unsigned threads);

}  // namespace localfs::detail
