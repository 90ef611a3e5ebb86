#pragma once
/// The location interface: every kind of location (local disk, trash, archives, devices, servers, and the
/// router in front of them all) is listed, inspected, changed and streamed through `Vfs`.
///
/// Calling conventions:
/// - Operations marked "immediate" never block: no I/O, and no lock that I/O may hold.
/// - All others are blocking calls; callers run them on a worker thread. One object serves many callers at
///   once, so every operation is safe to call concurrently.
/// - Failures are `base::Error`s with a kind that code decides by and a message the user sees unchanged.
/// - An operation a location lacks fails with kind `unsupported` and the location's `unsupported()` text;
///   no default ever reports success for something it did not do.
/// - Paths are in the location's own form: the router takes whole location strings, a backend its inner path.
/// - Nothing is ever overwritten: create, rename, copy, move and open_write refuse an existing target with
///   kind `already_exists`.
///
/// The operations are declared in a fixed order, grouped by what they serve; every implementation lists its
/// overrides in the same order.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/pool.h"
#include "vfs/interface_records.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/tree_writer.h"

namespace vfs {

class OperationControl;
struct TransferEnd;
struct HeldTransfer;

/// "This location does not support this operation": the default `Vfs::unsupported` text.
inline constexpr std::string_view kDefaultUnsupported = "This location does not support this operation";
std::string default_unsupported();

inline constexpr std::string_view kNoRecoverableTrash = "recoverable trash is not supported here";
inline constexpr std::string_view kNoRestoreTrashed = "restoring from trash is not supported here";

/// What a restore from the trash does with an item whose name is taken where it goes back.
enum class TakenName { refuse, skip, keep_both };

/// The most candidate names `free_name` tries before it gives up.
inline constexpr int kFreeNameTries = 10'000;

/// How `delete_entry` treats a folder that is not a link.
enum class FolderDelete {
  only_if_empty,  ///< a folder that holds anything fails with `not_empty`
  with_contents,  ///< the folder goes with everything in it
};

/// Whether `copy_entries` may leave behind what the target cannot hold.
enum class LossPolicy { refuse, allow };

/// The listings of one tree walk, begun at one root folder (`Vfs::open_walk`); safe to call from several
/// threads at once. Each folder asked for must be the walk's root or a folder (not a link) that an earlier
/// listing of the same walk answered.
/// A walk listing in which some entries carry their name alone (`WalkListings::list_names_for_walk`).
struct NameListing {
  std::vector<FileMeta> entries;
  /// Per entry: true when it carries all that `list_for_walk` tells; false when it carries its name, path,
  /// hidden flag and whether it is a folder, nothing more (it is then a folder or a regular file, no link).
  std::vector<bool> described;
};

class WalkListings {
 public:
  /// Accepts the names of the entries a name listing describes in full.
  using NameTest = std::function<bool(std::string_view name)>;

  virtual ~WalkListings() = default;
  /// As `Vfs::list_dir_for_walk` of `folder`.
  virtual base::Result<std::vector<FileMeta>> list_for_walk(const std::string& folder) = 0;
  /// As `list_for_walk`, but an entry that the folder's own records tell to be a regular file or a folder
  /// (not a link) is described only when `describe` accepts its name: a walk that looks for names reads no more
  /// of an entry than its name and kind until the name is wanted. Default: `list_for_walk`, every entry
  /// described.
  virtual base::Result<NameListing> list_names_for_walk(const std::string& folder, const NameTest& describe);
  /// As `Vfs::list_dir_with_usage` of `folder`.
  virtual base::Result<UsageListing> list_with_usage(const std::string& folder) = 0;
  /// As `list_with_usage`, for a walk that needs the paths of few of its rows: the listing may carry each
  /// row's name alone, with `row_prefix` to make its path, and leave a link's `is_dir` false (whether it
  /// leads to a folder is not looked up) unless the link has other names too. Every other field is
  /// `list_with_usage`'s. Default: `list_with_usage`.
  virtual base::Result<UsageListing> list_usage_names(const std::string& folder);
  /// Opens for reading the regular file at `path`, an entry that a listing of this walk answered, from
  /// its folder as the walk opened it, with no link followed: a file traded for a link or for another
  /// kind of item since it was listed is refused, never read. A null reader (the default): this walk has
  /// no reader of its own, and the file is read through its location.
  virtual base::Result<std::unique_ptr<ByteReader>> open_read_for_walk(const std::string& path);
};

/// A file being written to take the place of another (`Vfs::replace_file`). It holds the replaced file's
/// folder and the file as they were when it began: everything it does acts beneath that folder, so a folder
/// traded for a link meanwhile leads nowhere else, and the new file takes the old one's place only while
/// the name still holds the very file that was held. Dropped before `replace` succeeds, it removes the new
/// file and leaves the old one as it was.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;
  /// The file being replaced, read from the start, as it was held when the replacement began.
  virtual ByteReader& original() = 0;
  /// Gives the new file the permission bits `mode` and, where this process may, the replaced file's owner.
  virtual base::Status set_mode(std::uint32_t mode) = 0;
  /// The new file takes the place of the replaced one, which goes; refused, with nothing at the name
  /// changed, when the name no longer holds the file that was held. `content` must be shut down first.
  virtual base::Status replace() = 0;

  /// The new file's bytes; shut down once they are all written. A wrapping location may wrap it.
  std::unique_ptr<ByteWriter> content;
};

/// The replacement of a taken entry by one built beside it (`Vfs::begin_replacement`): a hidden folder in the
/// target's folder where the new entry is built, the old entry's move to the trash, the new one's move to
/// the target's name and, when that fails, the old one's return. A location that can holds the target's
/// folder as it was when the replacement began and does every step beneath it, so a folder traded for a
/// link meanwhile leads none of them into another folder. Dropped, it removes the hidden folder with what
/// is in it.
class EntryReplacement {
 public:
  virtual ~EntryReplacement() = default;
  /// The hidden folder, for messages.
  virtual const std::string& folder() const = 0;
  /// The free path, inside the hidden folder, at which the caller builds the new entry.
  virtual const std::string& staged() const = 0;
  /// The identity of the target as the replacement found it (`FileMeta::version_tag`), where the location
  /// has one: a snapshot of the target read by path that carries another read something else.
  virtual std::optional<std::string> target_identity() const = 0;
  /// Fails, with the location's words, when the target's folder is no longer where it was found: it is the
  /// step's refusal of a folder traded since.
  virtual base::Status check_in_place() = 0;
  /// Moves the target to the trash so that `restore` can put it back: only the entry that the replacement
  /// found, from the folder it holds. Fails with nothing moved, or with the failures of the trash.
  virtual TrashOutcome trash_target() = 0;
  /// The staged entry takes the target's name, never replacing anything there.
  virtual base::Status publish() = 0;
  /// Puts the item `record` names back under the target's name, into the folder the replacement holds.
  virtual base::Status restore(const TrashRecovery& record) = 0;
  /// Removes the hidden folder with everything in it, from the folder it was made in; the error when it stays.
  virtual std::optional<base::Error> discard() = 0;
};

class Vfs : public std::enable_shared_from_this<Vfs> {
 public:
  virtual ~Vfs() = default;

  // --- kind, capabilities, transfer clean-up, move sources, recoverable trash

  /// Immediate. True when a file written here appears at its path only once its writer has been shut down
  /// (a writer dropped before that leaves nothing behind). Required.
  virtual bool writes_appear_on_shutdown() const = 0;

  /// Immediate. What this location allows at `path`. Required.
  virtual Capabilities capabilities(const std::string& path) const = 0;

  /// Immediate. True when `rename` gives a folder a new name in its folder with everything in it in one
  /// step, never replacing what has that name: a folder tree built here under a hidden name can then appear
  /// under its final name only once it is whole. Default: false (the tree is written in place, item by item).
  virtual bool renames_folders_whole() const;

  /// Immediate. How a copy of a folder tree between this location and another paces its requests here:
  /// how many files it keeps in flight, which it copies alone, whether a listing stands for a look.
  /// Default: one file at a time, every entry looked at again.
  virtual TreeCopyPace tree_copy_pace() const;

  /// Removes what a failed or cancelled copy left at `path`. Default: `stat` (its failure is the result),
  /// then `delete_entry`, with its contents for a folder that is not a link.
  virtual base::Status cleanup_output(const std::string& path);

  /// The state of a move source before a move between locations. Default: an empty list.
  virtual base::Result<std::vector<SourceSnapshot>> snapshot_sources(const std::string& path);

  /// Deletes a move's source after the copy. Default: `delete_entry(path, folders)`; the snapshots are not
  /// consulted.
  virtual base::Status remove_moved_sources(const std::string& path, FolderDelete folders,
                                            const std::vector<SourceSnapshot>& snapshots);

  /// Immediate. True when the size this location reports for `path` is exact, so a copy must carry exactly
  /// that many bytes. Default: true.
  virtual bool path_is_known(const std::string& path) const;

  /// Moves `path` to the trash so that it can be put back exactly. Default: fails (unsupported) with
  /// "recoverable trash is not supported here".
  virtual base::Result<TrashRecovery> trash_recoverable(const std::string& path);

  /// `trash_recoverable` for each path in order; never fails as a whole.
  virtual TrashOutcome trash_recoverable_many(const std::vector<std::string>& paths);
  /// `trash_recoverable_many` of the entries a listing showed: an entry that is no longer the one listed is
  /// not moved and fails with "cannot move {path} to trash: {path}: it was replaced by another item since it
  /// was listed". Default: the kind, and the version tag when the listing has one, compared with `stat`
  /// first.
  virtual TrashOutcome trash_listed_many(const std::vector<FileMeta>& listed);

  /// Begins the replacement of the taken entry `target` (`EntryReplacement`), making its hidden folder under
  /// a name of `os::temporary_name` with `hidden_prefix` beside it. Default: every step by path through this
  /// location's own calls (`create_dir`, `trash_recoverable_many`, `rename`, `restore_trashed`,
  /// `delete_entry`); a target without a parent fails with "cannot replace a filesystem root".
  virtual base::Result<std::unique_ptr<EntryReplacement>> begin_replacement(const std::string& target,
                                                                           std::string_view hidden_prefix);

  /// Puts back the one item the record names. Default: fails (unsupported) with "restoring from trash is
  /// not supported here".
  virtual base::Status restore_trashed(const TrashRecovery& record);
  /// `restore_trashed` of each record in order, each answered on its own (a failure stops nothing), with
  /// what the records share read once where the location can. Default: `restore_trashed` of each.
  virtual std::vector<base::Status> restore_trashed_many(const std::vector<TrashRecovery>& records);

  // --- listings, limits, server-side search

  /// The entries of a folder; each entry's path is a path of this location. Required.
  virtual base::Result<std::vector<FileMeta>> list_dir(const std::string& path) = 0;

  /// The folder's entries as a stream of batches. Default: `list_dir` (its failure is the result) as one
  /// batch marked complete.
  virtual base::Result<ListingStream> list_dir_stream(const std::string& path);

  /// The listing the tree walks use. Default: `list_dir`.
  virtual base::Result<std::vector<FileMeta>> list_dir_for_walk(const std::string& path);

  /// The folder-usage listing. Default: rows from `list_dir_for_walk` with the entry's size counted for a
  /// file and 0 for a folder, storage values absent; the listing's volume absent and allocated 0.
  virtual base::Result<UsageListing> list_dir_with_usage(const std::string& path);

  /// The listings of a walk of the tree at `root` that never leave it: a folder traded for a link after
  /// its parent was listed is refused, never listed. Null when this location lists a walk's folders by path
  /// alone (`list_dir_for_walk`, `list_dir_with_usage`); `vfs::walk::walk_listings` gives either. The root
  /// is read by the first listing, not here. Default: null.
  virtual std::shared_ptr<WalkListings> open_walk(const std::string& root);

  /// Immediate. Default: `LocationLimits{}` (24, 4, 16 MiB, 256 MiB, 300 s, 0 ns).
  virtual LocationLimits limits(const std::string& path) const;

  /// Immediate. True when folder-usage and search walks leave `path` out. Default: false.
  virtual bool skip_in_walks(const std::string& path) const;

  /// Immediate. What tells the folder a listing gave as `folder` apart from every other folder of this
  /// location, the same text however the folder is reached, so that a walk that meets it again knows it
  /// went round. None when this location tells nothing of the kind; its walks are then held by their path
  /// bound alone (`walk::kWalkPathBound`). Default: none.
  virtual std::optional<std::string> folder_identity(const FileMeta& folder) const;

  /// A search run by the server itself, or null when this location cannot search. Default: null.
  virtual HostSearchStream remote_find(const std::string& root, const HostSearchOptions& options);

  /// A content search run by the server itself, or none. Default: none.
  virtual std::optional<HostGrep> remote_grep(const std::string& root, const HostGrepRequest& request);

  // --- home, parent, resolve, names

  /// The location's start folder. Required.
  virtual base::Result<std::string> home() = 0;

  /// The parent folder, none at the top. Required.
  virtual base::Result<std::optional<std::string>> parent(const std::string& path) = 0;

  /// The canonical form of a typed path. Required.
  virtual base::Result<std::string> resolve(const std::string& path) = 0;

  /// Immediate. The child `name` of `folder`, or a refusal of the name. Default: `join_slash_path`.
  virtual base::Result<std::string> join(const std::string& folder, const std::string& name) const;

  /// Immediate. The last name of `path`, or "{path} has no name". Default: `default_file_name`.
  virtual base::Result<std::string> file_name(const std::string& path) const;

  /// Immediate. The name to show for `path`. Default: `default_display_name`.
  virtual std::string display_name(const std::string& path) const;

  /// Immediate. The trail from the root down to `path`. Default: `slash_breadcrumbs`.
  virtual std::vector<Crumb> breadcrumbs(const std::string& path) const;

  /// Immediate. The path of the next-to-last crumb of `breadcrumbs(path)`, none for fewer than two crumbs.
  virtual std::optional<std::string> breadcrumb_parent(const std::string& path) const;

  /// Immediate. True when `path` is `container` or lies inside it. Default: `path_is_within`.
  virtual bool is_same_or_inside(const std::string& path, const std::string& container) const;

  /// A name that is free in `folder`: `name` itself when free, else "stem (copy).ext", then
  /// "stem (copy 2).ext" and upward. Fails (kind `limit`) after 10,000 taken candidates.
  virtual base::Result<std::string> free_name(const std::string& folder, const std::string& name);

  // --- existence, metadata, details, tree size

  /// True exactly when `stat` succeeds; never fails.
  virtual bool exists(const std::string& path);

  /// The entry at `path`; a missing entry fails with kind `not_found`. Required.
  virtual base::Result<FileMeta> stat(const std::string& path) = 0;

  /// `stat`, with none for an entry that does not exist.
  virtual base::Result<std::optional<FileMeta>> try_stat(const std::string& path);

  /// Whether `path`, a name in a folder a writing operation writes into, is taken, asked as the operation
  /// writes there: a location that checks its destination folder as it writes (the local disk: from the root,
  /// following no link) refuses as that write would, so no check ever answers for another folder's names.
  /// Default: `exists`.
  virtual base::Result<bool> destination_taken(const std::string& path);

  /// The entry at `path`, a name in a folder a writing operation writes into, reached as `destination_taken`
  /// reaches it: none when the name is free. Default: `exists`, then `stat`.
  virtual base::Result<std::optional<FileMeta>> destination_entry(const std::string& path);

  /// `stat(path)->is_dir` (a link to a folder is a folder), failing as `stat` fails, without reading what
  /// `stat` reads beyond the kind: a folder's child count can cost a read of the whole folder. Default: `stat`.
  virtual base::Result<bool> is_folder(const std::string& path);

  /// Extra properties. Default: `stat` (its failure is the result), then every detail absent.
  virtual base::Result<ItemDetails> details(const std::string& path);

  /// The size of the tree at `root`; never fails: what cannot be read, and a cancel through `cancel`, set
  /// `partial`. Default: the generic tree measurement (`walk::measure_tree`) with its listings on `pool`.
  /// The caller waits for those listings, so `pool` must not be a bounded pool whose threads may all be
  /// such callers: it would wait on itself forever.
  virtual FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel);

  // --- create, delete, rename, copy, move

  /// Creates one folder; its parent must exist; an existing entry fails with `already_exists`. Required.
  virtual base::Status create_dir(const std::string& path) = 0;

  /// Creates an empty file, or a copy of `template_path`; never overwrites. Required.
  virtual base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) = 0;

  /// Immediate. The message of an operation this location lacks. Default: "This location does not support
  /// this operation".
  virtual std::string unsupported() const;

  /// Creates a symbolic link at `path` pointing at `target`. Default: unsupported.
  virtual base::Status create_symlink(const std::string& target, const std::string& path);

  /// Deletes the entry at `path`. A folder that is not a link is deleted with everything in it only with
  /// `FolderDelete::with_contents`; otherwise a non-empty folder fails with `not_empty`. A link is removed,
  /// never followed. A missing entry fails with `not_found`. Required.
  virtual base::Status delete_entry(const std::string& path, FolderDelete folders) = 0;

  /// `delete_entry` of the entry a listing showed as `listed` (at `listed.path`): refused, with nothing
  /// removed, when the entry there now is not that one, "cannot delete {path}: it was replaced by another
  /// item since it was listed". Default: the kind, and the version tag when `listed` has one, compared
  /// with `stat` first.
  virtual base::Status delete_listed(const FileMeta& listed, FolderDelete folders);

  /// Renames without ever replacing an existing entry (`already_exists`). Required.
  virtual base::Status rename(const std::string& from, const std::string& to) = 0;

  /// `rename` of the entry a listing showed as `listed` (at `listed.path`) to `to`: refused, with nothing
  /// renamed, when the entry there now is not that one, "cannot rename {path} to {to}: it was replaced by
  /// another item since it was listed". Default: the kind, and the version tag when `listed` has one,
  /// compared with `stat` first.
  virtual base::Status rename_listed(const FileMeta& listed, const std::string& to);

  /// Copies an entry (a folder with its tree) inside this location; an existing target is refused. Required.
  virtual base::Status copy_within(const std::string& from, const std::string& to, OperationControl& control) = 0;

  /// `copy_within`, told whether the copy may leave behind what the target cannot hold. Default:
  /// `copy_within`; `loss` is not consulted.
  virtual base::Status copy_entries(const std::string& from, const std::string& to, OperationControl& control,
                                    LossPolicy loss);

  /// Immediate. Whether a copy of `from` to `to` goes between two locations: it then reads its source item
  /// by item through the location interface, bound to a record of the source (`snapshot_sources`), which
  /// `copy_recorded` lets the caller take beforehand. Default: false.
  virtual bool copies_across(const std::string& from, const std::string& to) const;

  /// `copy_entries` of a source whose record (`snapshot_sources` of `from`) the caller took before: a copy
  /// between two locations reads nothing but the items the record holds, and all of them, or fails and
  /// leaves nothing; a copy within one location is its own `copy_entries`, which reaches every item from the
  /// folder it acts in. Default: `copy_entries`.
  virtual base::Status copy_recorded(const std::string& from, const std::string& to,
                                     const std::vector<SourceSnapshot>& record, OperationControl& control,
                                     LossPolicy loss);

  /// The writer of a copy from another location to the free path `request.target`, reaching everything it
  /// writes from the folder it opens now (`vfs/tree_writer.h`). Fails with "{target} already exists" (kind
  /// `already_exists`) and with the location's refusal of the target's folder. Null (the default): this
  /// location is written by path, through its own calls.
  virtual base::Result<std::unique_ptr<TreeWriter>> open_tree_writer(const TreeWriterRequest& request);

  /// `copy_entries` of `from`, which lies inside `source_folder`, to `to`, inside `destination_folder`: a
  /// walk that stays inside the folders it chose (a merge). A location that can tell follows no link between
  /// those folders and the items, so a folder swapped for a link meanwhile is refused rather than read or
  /// written. Default: `copy_entries`.
  virtual base::Status copy_entries_below(const std::string& from, const std::string& to,
                                          const std::string& source_folder, const std::string& destination_folder,
                                          OperationControl& control, LossPolicy loss);

  /// Moves an entry inside this location; an existing target is never replaced. Required.
  virtual base::Status move_within(const std::string& from, const std::string& to, OperationControl& control) = 0;

  /// `path` held once for a run that works on it (`vfs/transfer_ends.h`): the backend that serves it, with the
  /// path it knows it by, so that the run asks the backend with no text resolved again. Fails as `stat` fails
  /// where the text names nothing that can be held. Default: this location itself with `path`, whose texts are
  /// its paths.
  virtual base::Result<TransferEnd> hold(const std::string& path);

  /// A copy or move of `from` to the free path `to`, both held by this location (`hold`): what `copy_recorded`
  /// (with `how.record`), `copy_entries` or `move_within` of their texts does, with nothing resolved again.
  /// Default: both ends on this location, its own copy or move; else unsupported (the default text).
  virtual base::Status transfer_held(const TransferEnd& from, const TransferEnd& to, OperationControl& control,
                                     const HeldTransfer& how);

  // --- streams, stored size, links, permissions, link creation

  /// A reader over the file at `path`. Required.
  virtual base::Result<std::unique_ptr<ByteReader>> open_read(const std::string& path) = 0;

  /// The copy's reader. Default: `open_read` without flags.
  virtual base::Result<TransferReader> open_read_for_transfer(const std::string& path);

  /// A writer over a file created new at `path`; an existing entry is never opened (`already_exists`).
  /// Whether the file is visible before the writer is shut down follows `writes_appear_on_shutdown`.
  /// Required.
  virtual base::Result<std::unique_ptr<ByteWriter>> open_write(const std::string& path) = 0;

  /// The copy's writer. Default: `open_write` without flags.
  virtual base::Result<TransferWriter> open_write_for_transfer(const std::string& path);

  /// The file's size as the location now stores it. Required.
  virtual base::Result<std::uint64_t> file_metadata(const std::string& path) = 0;

  /// The target text of the link at `path`. Default: unsupported.
  virtual base::Result<std::string> read_link(const std::string& path);

  /// Sets the Unix mode of `path`. Default: unsupported.
  virtual base::Status set_permissions(const std::string& path, std::uint32_t mode);

  /// Sets the modification time of the file or folder `path` to `modified` (milliseconds since 1970-01-01
  /// UTC), as finely as the location keeps times; copies call it so that a copy keeps its source's time.
  /// A missing item fails with the location's not-found error. Default: unsupported.
  virtual base::Status set_modified(const std::string& path, std::int64_t modified);

  /// Immediate. Default: false.
  virtual bool can_create_symlinks(const std::string& path) const;

  // --- save, trash, places, volumes, space, change watching

  /// The prepared file at `replacement` takes the place of `target`. Default: unsupported.
  virtual base::Status save_replace(const std::string& replacement, const std::string& target);

  /// Begins writing a file that is to take the place of the existing regular file `target` in one step,
  /// held to the file `target` names now (`FileReplacement`). Default: unsupported; a save then prepares a
  /// file by path and calls `save_replace`.
  virtual base::Result<std::unique_ptr<FileReplacement>> replace_file(const std::string& target);

  /// Moves the paths to the trash. Default: unsupported.
  virtual base::Status trash(const std::vector<std::string>& paths);

  /// Puts back the items shown in a trash view. Default: unsupported.
  virtual base::Status restore_from_trash(const std::vector<std::string>& paths);
  /// `restore_from_trash`, an item whose name is taken where it goes being settled by `taken`: refused as
  /// there, left in the trash, or put back under a free name. Default: `restore_from_trash` for
  /// `TakenName::refuse`, else unsupported.
  virtual base::Status restore_from_trash_with(const std::vector<std::string>& paths, TakenName taken);

  /// Empties the trash. Default: unsupported.
  virtual base::Status empty_trash();

  /// The location's starting points; never fails. Required.
  virtual std::vector<Place> places() = 0;

  /// The volumes of this computer. Default: none.
  virtual std::vector<Volume> volumes();

  /// Total and free bytes of the volume that holds `path`, or none. Default: none.
  virtual std::optional<SpaceUsage> space_usage(const std::string& path);

  /// Immediate. Makes the watched folders exactly `folders`. Default: does nothing.
  virtual void watch_folders(const std::vector<std::string>& folders);

  /// Immediate. The paths changed in `folder` since the last call, or none when not known. Default: none.
  virtual std::optional<std::vector<std::string>> take_changes(const std::string& folder);

  /// Immediate. Forgets the folder's recorded changes. Default: does nothing.
  virtual void clear_changes(const std::string& folder);

  // --- names-only listing

  /// Which entries a names-only listing keeps: asked once for each entry with its name, is_dir, is_symlink
  /// and hidden set, before its path is made. An empty filter keeps every entry.
  using NameFilter = std::function<bool(const FileMeta& entry)>;

  /// The names and kinds of a folder's entries, for callers that need nothing more: each entry carries
  /// name, path, is_dir, is_symlink and hidden as `list_dir` gives them, and every other field empty (size
  /// 0, the optional fields none); only the entries `keep` keeps are answered, so a caller that wants few
  /// of a large folder's entries pays for those alone. The entries come in no promised order. A folder
  /// that cannot be listed fails as `list_dir` fails. Default: `list_dir` (its failure is the result) with
  /// the other fields cleared.
  virtual base::Result<std::vector<FileMeta>> list_names(const std::string& path, const NameFilter& keep);
  /// Every entry's name and kinds: `list_names` with an empty filter.
  base::Result<std::vector<FileMeta>> list_names(const std::string& path) { return list_names(path, {}); }

 protected:
  /// The failure of an operation this location lacks: kind `unsupported`, the `unsupported()` text.
  base::Error unsupported_error() const { return {base::ErrorKind::unsupported, unsupported()}; }
};

/// True when `path` equals `container` or lies inside it, comparing bytes at "/" boundaries. Trailing
/// slashes of the container do not count, so "/" holds every path that begins with "/", and "/a/bc" is not
/// inside "/a/b".
bool path_is_within(std::string_view path, std::string_view container);

/// The server of a bare server path in Windows form (two leading separators, "\\" or "/", then a name with
/// no further separator), or none; none also for the verbatim and device forms ("\\?\", "\\.\"). A pure
/// function of text: on Linux "//srv" is the local path "/srv", and local code never calls this.
std::optional<std::string> unc_server_name(std::string_view path);

/// A listing stream of exactly `batch`.
ListingStream single_batch_stream(ListingBatch batch);

/// `join` of a folder and a name, or none when the location refuses the name.
std::optional<std::string> join_or_none(const Vfs& location, const std::string& folder, const std::string& name);

/// Splits a name at the first dot that is not its first character: "report.tar.gz" gives "report" and
/// ".tar.gz"; ".profile" and "README" have no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

}  // namespace vfs
