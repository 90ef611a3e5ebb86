#pragma once
/// The local disk as a location: absolute POSIX paths ("/" is the top). Every operation works from the
/// paths it is given and keeps no state, so one object serves any number of concurrent callers.
///
/// Contracts shared by the operations below:
/// - Failures name the item and end with the system's text: "cannot read /x: No such file or directory
///   (os error 2)"; the kind follows the system error (ENOENT and ENOTDIR `not_found`, EACCES and EPERM
///   `permission`, EIO, ENOTCONN, ETIMEDOUT, EHOSTDOWN, ESTALE `unreachable`).
/// - Names that are not valid UTF-8 are shown with U+FFFD. A path holding U+FFFD is used only when exactly
///   one item is shown that way in its folder and its name really is that text; otherwise it is refused
///   (`invalid_input`), so an operation never reaches an item other than the one shown.
/// - FIFOs, sockets and devices are listed as what they are and never opened.
/// - Nothing is ever overwritten: names appear only through calls that fail when the name is taken
///   ("File exists (os error 17)"), and a copy refuses an existing destination before it starts.
/// - Copies, moves and deletes never follow a link, never enter another mounted file system, and leave
///   nothing behind after a failure or a cancel.
/// - An operation opens the folder it acts in once, by its path (links in that path are followed: the user
///   chose it), and reaches everything below it from that descriptor without following a link, checking
///   that each item it opens is the one it looked at.
/// - A copy appears under its final name only when complete: it is built under a hidden name
///   ".plovik-transfer-{pid}-{ns}-{n}" beside its target and renamed into place without replacing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/trash.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"
#include "volumes/change_sets.h"
#include "volumes/places.h"
#include "volumes/volumes.h"
#include "watcher/folder_watcher.h"

namespace localfs {

/// Where the trashes of the user are: the home trash and the per-volume trashes of the mounts
/// `topdirs` names (read afresh at each listing).
struct TrashPlaces {
  os::TrashConfig config;
  std::function<std::vector<std::string>()> topdirs;

  /// This process's user (`os::current_trash_config`) and every mount point of this computer's mount table
  /// but the kernel's pseudo file systems; a network mount only when `volumes` answers its bounded size
  /// probe, none without `volumes`, so a stopped server never holds a listing.
  static TrashPlaces current(std::shared_ptr<volumes::VolumeService> volumes);
};

/// The start's repair of what a killed run left half moved in the trashes of `places`: afterwards no record
/// there lacks its item and no item in files/ that a killed move, restore or deletion was working on lacks
/// its record (`os::recover_trashes`). Blocking; answers how many hidden records were settled.
std::size_t recover_trashes(const TrashPlaces& places);

/// What the local location shares with the rest of the program. Every member may be left empty; the
/// operations it serves then answer as without that facility.
struct LocalServices {
  /// The change sets of watched folders, filled by the folder watcher; empty: every take answers unknown.
  std::shared_ptr<volumes::WatchState> changes;
  /// The running folder watcher; empty: nothing is watched.
  std::shared_ptr<watcher::WatchLink> watcher;
  /// The volumes, their space and their names; empty: no volumes, no space usage, no volume names.
  std::shared_ptr<volumes::VolumeService> volumes;
  /// Where the places are read from; none: this process's, read afresh at each call.
  std::optional<volumes::PlacesSource> places;
  /// Where the trashes are; none: `TrashPlaces::current` with `volumes`, read afresh at each call.
  std::optional<TrashPlaces> trash;
};

class LocalFs final : public vfs::Vfs {
 public:
  /// Streamed listings run their producer on `pool`, which must outlive every stream handed out.
  explicit LocalFs(runtime::WorkerPool& pool, LocalServices services = {});

  bool writes_appear_on_shutdown() const override { return false; }
  /// Write, trash, restore_trash, replace, open_external, preview, terminal, shell and permissions.
  vfs::Capabilities capabilities(const std::string& path) const override;
  /// A folder is renamed by one rename that never replaces.
  bool renames_folders_whole() const override { return true; }
  /// No bound of its own on the files of a tree copy in flight: the other end's decides. Every entry is
  /// looked at again, which proves the identity a record holds.
  vfs::TreeCopyPace tree_copy_pace() const override { return {std::nullopt, std::nullopt, false}; }

  /// Moves each path to its trash (`os::move_to_trash`) and hands back, for each one moved, the one new
  /// trash item whose recorded path is that path (its folder's real path and its name, computed before the
  /// move, so a path through a link matches). The trashes are listed once before and once after the moves;
  /// only items absent before count. Failures, in order: "cannot read trash recovery identities: {}",
  /// "cannot move {path} to trash: {}", "items were moved to trash but their recovery identities could not
  /// be read: {}", "{path} is in the trash, but its exact version is ambiguous or missing; restore it using
  /// the system trash". Never fails as a whole.
  vfs::TrashOutcome trash_recoverable_many(const std::vector<std::string>& paths) override;
  /// `trash_recoverable_many` of the items a listing showed: an item is moved only while the one in its
  /// folder is the one listed (identity and kind, read from the folder's descriptor); another fails with
  /// "cannot move {path} to trash: {path}: it was replaced by another item since it was listed".
  vfs::TrashOutcome trash_listed_many(const std::vector<vfs::FileMeta>& listed) override;
  /// `trash_recoverable_many` of one path: its failures joined by "\n", else its record, else "cannot record
  /// trash recovery for {path}".
  base::Result<vfs::TrashRecovery> trash_recoverable(const std::string& path) override;
  /// Puts back exactly the recorded item: "cannot restore {path}: the original location is occupied" when
  /// anything (a dangling link too) is at its former path, checked first; the listing's own failure;
  /// "cannot restore {path}: its recorded version is no longer in the trash"; "cannot restore {path}: its
  /// trash identity was reused" when the id now names an item from another path; "cannot restore {path}: {}"
  /// when the move fails. `record.path` is used only in these messages.
  base::Status restore_trashed(const vfs::TrashRecovery& record) override;
  /// `restore_trashed` of each record in turn, with the mounts read once, each trash folder opened once and
  /// the origin folders shared (`os::TrashRestore`): the same answers, in a fraction of the system calls.
  /// The records of the items put back, which name nothing once their items are back, are removed by a job
  /// on the pool after the answer.
  std::vector<base::Status> restore_trashed_many(const std::vector<vfs::TrashRecovery>& records) override;
  /// Moves item `index` of a recoverable trash to the trash, `placed` receiving where it went.
  using TrashMove =
      std::function<base::Status(const os::TrashConfig& config, std::size_t index, os::TrashPlacement& placed)>;
  /// The replacement held beneath the target's folder, opened once from the root following no link (a link
  /// on its path: "{folder} was replaced by a link since it was shown", kind `invalid_input`), with the
  /// target found there by its name (never followed): the hidden folder is made, removed and published
  /// from, the target trashed from (only the item found, `os::move_to_trash_at`) and restored into
  /// (`os::TrashRestore::restore_at`) that descriptor alone. `check_in_place` refuses, with that sentence,
  /// once the folder's path no longer leads to the held folder without a link.
  base::Result<std::unique_ptr<vfs::EntryReplacement>> begin_replacement(const std::string& target,
                                                                        std::string_view hidden_prefix) override;

  /// Every entry with full metadata and, for folders (and links to folders), the number of entries they
  /// hold; sorted by `sort_listing`. Read, counted and sorted on up to 8 threads. An entry that vanishes
  /// while the folder is read is left out; one whose metadata cannot be read keeps its kind from the folder
  /// record. A folder that cannot be opened or read fails with "cannot read {path}: {}" and gives nothing.
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// A stream that never fails as a call: entries in batches of 256, 512, ... up to 8192 (or whatever 30 ms
  /// gathered), then the folders again with their child counts in batches of 64 (or whatever 30 ms
  /// gathered) marked `repeats`, the last marked complete. Both passes work on up to 8 threads. A failure ("cannot read
  /// {path}: {}") is the last item. Dropping the stream stops the producer within a few entries of each of
  /// its threads.
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  /// Unsorted, no child counts; a failed read ends the listing with what was read.
  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& path) override;
  /// Rows in the system's order; allocated = 512-byte blocks; file_key = (device, inode) for a non-folder
  /// that occupies space, so hard links share it; volume = the folder's device number.
  base::Result<vfs::UsageListing> list_dir_with_usage(const std::string& path) override;
  /// The root is opened by its path, links followed (the user chose it), by the first listing, and held for
  /// the walk; every other folder is opened below it with no link followed on the way or at the end. A
  /// folder traded for a link since its parent was listed fails its listing: "cannot read {folder}: it was
  /// replaced by another item since it was listed"; a folder not below the root: "cannot read {folder}: it
  /// is not inside {root}".
  std::shared_ptr<vfs::WalkListings> open_walk(const std::string& root) override;
  /// 16, 8, 256 MiB, no content budget, 15 s, 0 ns.
  vfs::LocationLimits limits(const std::string& path) const override;
  /// A folder's device and inode, as its listing tells them.
  std::optional<std::string> folder_identity(const vfs::FileMeta& folder) const override {
    return folder.version_tag;
  }

  /// $HOME, else the account's home folder, resolved; "cannot determine home directory" without one.
  base::Result<std::string> home() override;
  /// The folder above the resolved path; none above "/".
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  /// The absolute path with links, "." and ".." resolved: "~" and "~/..." start at the home folder, a
  /// relative path at the current folder. A missing item fails with "cannot resolve {text}: {}".
  base::Result<std::string> resolve(const std::string& path) override;
  /// The Linux name rule (`vfs::check_local_name`): "", "." and ".." give "The name is empty or reserved",
  /// more than 255 bytes "The name is longer than 255 bytes", "/" or NUL "invalid name: ..." (all
  /// `invalid_input`).
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  /// The last component; "/" has no name.
  base::Result<std::string> file_name(const std::string& path) const override;
  /// The volume's name at a mount point (as the last volume listing named it), else the file name, else
  /// the whole path.
  std::string display_name(const std::string& path) const override;
  /// One crumb per component from "/" down.
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override;
  /// Byte-exact comparison per "/" component: "/A/b" is not inside "/a", "/ab" not inside "/a".
  bool is_same_or_inside(const std::string& path, const std::string& container) const override;
  /// `Vfs::free_name`, every candidate looked up below the folder opened once from the root following no
  /// link: a folder whose path now leads through a link is refused with `os::replaced_by_link` of it.
  base::Result<std::string> free_name(const std::string& folder, const std::string& name) override;

  /// True when the item itself (a link not followed) can be read; a dangling link exists.
  bool exists(const std::string& path) override;
  /// The entry (as a listing gives it, child count included); "cannot read {path}: {}" when the item
  /// itself cannot be read.
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  /// `stat`, with none exactly when the item is missing (ENOENT, ENOTDIR).
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& path) override;
  /// The item looked up by its name below its folder opened from the root following no link (as every write
  /// opens it): a folder whose path now leads through a link is refused with `os::replaced_by_link` of it.
  /// A missing folder answers free, for the write to say why.
  base::Result<bool> destination_taken(const std::string& path) override;
  base::Result<std::optional<vfs::FileMeta>> destination_entry(const std::string& path) override;
  base::Result<bool> is_folder(const std::string& path) override;
  /// Access and birth times (birth only where the file system records it), owner and group names (the
  /// decimal id when the system knows no name), and the link target; times of a link's target.
  base::Result<vfs::ItemDetails> details(const std::string& path) override;
  /// Bytes, files and folders below `root` on the root's own file system, read on up to 8 threads of its
  /// own (`pool` is not used). Links, FIFOs, sockets and devices count as files of their own size and are
  /// never followed or opened. Every folder is reached from the root, opened once, without following a
  /// link, so a folder traded for a link while the measure runs is not read. partial is set when something
  /// could not be read (that traded folder too) or the measure was cancelled; a cancel is seen before the
  /// next entry.
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;

  /// Every entry below `path` (links not followed, mounts not entered), each recorded with its identity
  /// and, for anything but a folder, its kind, size and modification time; "cannot read {path}: {}".
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& path) override;
  /// Removes only the entries `snapshots` holds, unchanged, deepest first; a folder that gained or kept an
  /// entry stays and the removal fails with "cannot delete {path}: Directory not empty (os error 39)".
  base::Status remove_moved_sources(const std::string& path, vfs::FolderDelete folders,
                                    const std::vector<vfs::SourceSnapshot>& snapshots) override;

  /// One new folder (mode 0777 less the umask); "cannot create {path}: {}".
  base::Status create_dir(const std::string& path) override;
  /// An empty new file, or a copy of the template made with `copy_within` under a control of its own
  /// (whose message is then the answer); "cannot create {path}: {}".
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  /// A link holding exactly the text `target`; "cannot create link {path}: {}".
  base::Status create_symlink(const std::string& target, const std::string& path) override;
  /// Removes a file or link (never its target), an empty folder, or with `FolderDelete::with_contents` a
  /// folder and everything in it: descriptor by descriptor, read-only folders made writable for their owner
  /// first, never entering another mount ("Device or resource busy"). "cannot delete {path}: {}".
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  /// `delete_entry` of the item a listing showed: refused before anything is removed when the item in its
  /// folder (read from the folder's descriptor) is not the one listed (identity and kind), "cannot delete
  /// {path}: it was replaced by another item since it was listed".
  base::Status delete_listed(const vfs::FileMeta& listed, vfs::FolderDelete folders) override;
  /// The rename that never replaces; "cannot rename {from} to {to}: {}" (EXDEV across mounts).
  base::Status rename(const std::string& from, const std::string& to) override;
  /// `rename` of the item a listing showed: refused before anything moves when the item in its folder (read
  /// from the descriptor the rename acts in) is not the one listed (identity and kind), "cannot rename
  /// {path} to {to}: it was replaced by another item since it was listed".
  base::Status rename_listed(const vfs::FileMeta& listed, const std::string& to) override;
  /// `copy_entries` without permission to leave `user.*` attributes behind.
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  /// The local tree copy: content with holes, `user.*` attributes, mode (set-user-ID and set-group-ID of
  /// files dropped), access and modification times; links copied as links; refuses what the destination
  /// cannot hold ("... original kept"), unless `LossPolicy::allow` lets a file or folder arrive without its
  /// attributes; refuses special files and mount points inside the tree. Failures remove what was written
  /// and answer "cancelled" or "cannot copy {from} to {to}: {}"; checks before the walk answer "{to} already
  /// exists", "cannot read {from}: {}", "cannot put {from} inside itself".
  base::Status copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                            vfs::LossPolicy loss) override;
  /// The writer of a copy from another location by descriptor (`detail::open_tree_writer`).
  base::Result<std::unique_ptr<vfs::TreeWriter>> open_tree_writer(const vfs::TreeWriterRequest& request) override;
  /// `copy_entries` of an item below `source_folder` into a place below `destination_folder`: links in those
  /// folders' own paths are followed, none between them and the items, so a folder of the walk swapped for
  /// a link is refused ("... changed during copying") and never read from or written into.
  base::Status copy_entries_below(const std::string& from, const std::string& to, const std::string& source_folder,
                                  const std::string& destination_folder, vfs::OperationControl& control,
                                  vfs::LossPolicy loss) override;
  /// One rename on one file system (the item's own size added to the control's bytes); across file systems
  /// a copy, a check that the source is unchanged, then the removal of exactly what was copied. "cannot move
  /// {from} to {to}: {}"; "Copied to {to}, but original kept: {}" when the source changed or the operation
  /// was cancelled after the copy.
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  /// A reader over a regular file (links followed); anything else fails at once, never opened for reading,
  /// with "cannot open {path}: not a regular file"; "cannot open {path}: {}".
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  /// `open_read` with the identity of the file opened (read from its descriptor).
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override;
  /// A writer over a file created new; anything at the path, a dangling link included, fails with "cannot
  /// create {path}: File exists (os error 17)". A writer dropped before its end leaves what it wrote.
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;

  /// The size of the item, a link's target followed; "cannot read {path}: {}".
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  /// The link's target text as stored (a relative target stays relative); "cannot read link {path}: {}",
  /// "Invalid argument (os error 22)" for an item that is no link.
  base::Result<std::string> read_link(const std::string& path) override;
  /// Sets the permission bits (the lowest 12 bits of `mode`) of the item itself. A symbolic link is refused
  /// (`invalid_input`): "cannot change permissions of {path}: it is a symbolic link", and its target keeps
  /// its mode; "cannot change permissions of {path}: {system error text}" with the error's kind. The item
  /// is held by one descriptor from its check to its change, so one swapped for a link meanwhile is refused
  /// as a link, never followed.
  base::Status set_permissions(const std::string& path, std::uint32_t mode) override;
  /// Sets the time to the millisecond, the item itself (a link is never followed); its access time stays.
  /// "cannot set the time of {path}: {system error text}".
  base::Status set_modified(const std::string& path, std::int64_t modified) override;
  bool can_create_symlinks(const std::string&) const override { return true; }
  /// The target's folder held by its path, the target opened beneath it without following a link at its
  /// name (a link or anything but a regular file: `operations_support::replaced_since_opened`), the new file staged
  /// there (`operations_support::kSavePrefix`) and put in place by `operations_support::Staging::publish_replacing`.
  /// "cannot save {target}: {}" for the system's failures.
  base::Result<std::unique_ptr<vfs::FileReplacement>> replace_file(const std::string& target) override;

  /// Moves every path to its trash, all of them checked to exist first; "cannot move to trash: {}".
  base::Status trash(const std::vector<std::string>& paths) override;
  /// Restores, in one request, the trash items whose stored name (the last component of the id) equals the
  /// name of one of the paths; paths without a name select nothing. The listing's own failure, or "cannot
  /// restore: {}" (nothing moves when any selected item's place is taken or two share one).
  base::Status restore_from_trash(const std::vector<std::string>& paths) override;
  /// `restore_from_trash`, a taken place settled by `taken`: refused, left in the trash, or kept under the first
  /// free "(copy N)" name.
  base::Status restore_from_trash_with(const std::vector<std::string>& paths, vfs::TakenName taken) override;
  /// Deletes every item of every trash of the user for good; the listing's own failure, or "cannot empty
  /// trash: {}".
  base::Status empty_trash() override;

  /// Home, the XDG user folders and the network bookmarks (`volumes::local_places`); never fails.
  std::vector<vfs::Place> places() override;
  /// The mounted volumes (`volumes::VolumeService::volumes`), none without the volume service; never
  /// waits more than about 1.5 s, whatever a mount does.
  std::vector<vfs::Volume> volumes() override;
  /// Total and free bytes of the volume holding the absolute path (as given: links are not resolved, so
  /// nothing on the volume is touched outside the bounded probe), or none: not read within 3 s, no volume
  /// service, a relative path.
  std::optional<vfs::SpaceUsage> space_usage(const std::string& path) override;
  /// Makes the watched folders exactly `folders` (exact paths, compared byte by byte) through the folder
  /// watcher, which sets each folder's watch before it returns; does nothing without a watcher.
  void watch_folders(const std::vector<std::string>& folders) override;
  /// The paths changed in the watched `folder` since the last take, or none (list the folder in full): a
  /// folder not watched, without a watch, on a network file system, after lost notifications (each
  /// watched folder once), after `clear_changes` (once), or past 4096 changes.
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override;
  /// Makes the changes of a watched folder unknown until its next take.
  void clear_changes(const std::string& folder) override;

  /// In the system's order. The kind comes from the folder record; only an entry whose record does not say
  /// is looked at (one that vanished meanwhile is left out, as `list_dir` leaves it out), and links are
  /// followed only to learn whether they lead to folders. Nothing else is read.
  using vfs::Vfs::list_names;
  base::Result<std::vector<vfs::FileMeta>> list_names(const std::string& path, const NameFilter& keep) override;

 private:
  const vfs::VolumeNameCache* volume_names() const;
  TrashPlaces trash_places() const;
  vfs::TrashOutcome trash_with_records(const std::vector<std::string>& paths, const TrashMove& move);

  runtime::WorkerPool& pool_;
  LocalServices services_;
};

}  // namespace localfs
