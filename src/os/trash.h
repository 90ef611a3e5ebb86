#pragma once
/// The desktop trash (the freedesktop.org Trash layout), shared with every other desktop tool: a trash
/// folder holds files/ (the trashed items under their stored names) and info/ (one NAME.trashinfo record per
/// item: "[Trash Info]", "Path=" the percent-encoded original path, "DeletionDate=" local time). The home
/// trash is $XDG_DATA_HOME/Trash; an item on another mount goes to that mount's trash, `$topdir/.Trash/$uid`
/// when `$topdir/.Trash` is a real folder with the sticky bit, else `$topdir/.Trash-$uid`.
///
/// Trash folders and their records are outside input (per-volume trashes live on shared and removable
/// disks). A trash folder, files/ or info/ that is a link or is not owned by the user is never read or
/// written; records are parsed strictly within a size limit; a per-volume record whose path has "." or ".."
/// components or leaves its volume is listed but never restored; entries under files/ are never followed.
/// Nothing here ever replaces an existing item: records are created exclusively and items move with the
/// rename that fails when the name is taken, so an item is never deleted for good in place of being trashed
/// and never copied across file systems.
///
/// Failure descriptions name the item or folder and end with the system's text ("/x/a: No such file or
/// directory (os error 2)"), or are one fixed sentence per refusal.

#include <cstdint>
#include <functional>
#include <memory>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/files.h"

namespace os {

/// The largest trash record that is read; a longer one is malformed.
inline constexpr std::size_t kMaxTrashInfoBytes = 16 * 1024;

/// Where one user's trashes are.
struct TrashConfig {
  std::string home_trash;  ///< the absolute path of the home trash folder; empty: the user has none
  std::uint32_t uid = 0;   ///< names the per-volume folders and owns every trash folder that is used
};

/// The current user's: $XDG_DATA_HOME/Trash (else ~/.local/share/Trash) and the real user id.
TrashConfig current_trash_config();

/// One item of a trash folder.
struct TrashedItem {
  std::string id;             ///< the absolute path of its entry under files/
  std::string name;           ///< the last component of the recorded path (bytes)
  std::string origin_folder;  ///< the rest of it, absolute (joined to the volume's top for a relative path)
  std::int64_t deleted = 0;   ///< seconds since 1970 UTC: the recorded local time, else the record's mtime
  std::string trash_folder;   ///< the trash folder that holds it
  std::string topdir;         ///< the volume's top folder for a per-volume trash; empty for the home trash
  std::string stored_name;    ///< its name under files/ (and, with ".trashinfo", under info/)
  bool restorable = true;     ///< false when the recorded path is refused (see `list_trash`)

  friend bool operator==(const TrashedItem&, const TrashedItem&) = default;
};

/// Where `move_to_trash` put an item.
struct TrashPlacement {
  std::string recorded;      ///< the absolute path the record holds (what `trash_record_path` gave at the move)
  std::string trash_folder;  ///< the trash folder that took it, as `list_trash` names it
  std::string stored_name;   ///< its name under files/ there (and, with ".trashinfo", under info/)
};

/// The fields of one trash record.
struct TrashInfo {
  std::string path;                     ///< decoded bytes, as recorded: absolute or relative
  std::optional<std::int64_t> deleted;  ///< none when missing or not a valid date
};

/// Every byte except A-Z, a-z, 0-9, "-", ".", "_", "~" and "/" as "%XX" (uppercase).
std::string encode_trash_path(std::string_view bytes);
/// "%XX" back to bytes (either case); none for a "%" not followed by two hexadecimal digits.
std::optional<std::string> decode_trash_path(std::string_view text);

/// Reads a record strictly: the first line is "[Trash Info]"; the lines of that group are "Key=Value"
/// (blank lines and "#" comments allowed) up to the next group; "Path" appears exactly once, decodes, is not
/// empty and holds no NUL; "DeletionDate" appears at most once, and only "YYYY-MM-DDThh:mm:ss" is read
/// (as local time, an hour that repeats being ambiguous), anything else leaving the date unknown. None for
/// a malformed record or one longer than `kMaxTrashInfoBytes`.
std::optional<TrashInfo> parse_trash_info(std::string_view text);

/// The record of `path` (bytes, absolute or relative to its volume) deleted at `when` (written as local time).
std::string format_trash_info(std::string_view path, std::time_t when);

/// Every item of the home trash and of the per-volume trashes of `topdirs` (mount points), trash by trash,
/// each in the order of its info/ folder. A trash that does not exist, is a link or is owned by someone else
/// is passed over, as is a record that is malformed, is no regular file, or whose files/ entry is missing.
/// In a per-volume trash only a relative path without "." or ".." components, or an absolute one inside the
/// volume's top folder, is restorable; other items are listed with `restorable` false. A trash folder that
/// cannot be read fails the whole listing with "{folder}: {system text}".
base::Result<std::vector<TrashedItem>> list_trash(const TrashConfig& config, const std::vector<std::string>& topdirs);

/// The one item whose id is `id`, read from its own record without listing the rest of its trash: what
/// `list_trash` with the same arguments would list under that id, or none when it would list nothing
/// there. Fails only when the trash folder that holds such an id cannot be opened.
base::Result<std::optional<TrashedItem>> find_trashed_item(const TrashConfig& config,
                                                          const std::vector<std::string>& topdirs,
                                                          const std::string& id);

/// The path a trash records for `path` (absolute): the real path of its folder, "/" and its name, or
/// "{path}: {system text}" when the folder cannot be resolved; "{path} cannot be moved to the trash" for
/// "/" and names "." and "..".
base::Result<std::string> trash_record_path(const std::string& path);

/// Moves the item at `path` (absolute; a link is moved as a link) to the home trash when it is on the home
/// trash's mount, else to its own mount's trash, creating missing trash folders 0700. Its record is written
/// first under a hidden name that readers pass over; the item then takes the first stored name (NAME,
/// NAME_1 ... NAME_99, then random suffixes) that neither a files/ entry nor a record holds, by the rename
/// that never replaces, and the record takes that name's record name the same way (a record that appeared
/// meanwhile sends the item on to the next name). Two moves of one name never take the same files/ entry,
/// and a kill at any point leaves no record without its item and no item in files/ without its record once
/// `recover_trashes` ran. A failure after the item moved puts it back. Fails, with the item
/// left where it was, when no trash on its volume can be used ("{path}: no trash folder can be used on its
/// volume"), when it is a trash folder or lies in one ("{path} is a trash folder or lies inside one"), when it
/// is a mount point ("{path} is the top of a volume and cannot be moved to the trash"), or with "{path}:
/// {system text}".
/// With `expected`, the item found in its folder's open descriptor must be the one `expected` admits, else
/// nothing moves and the answer is "{path}: it was replaced by another item since it was listed". With
/// `placed`, it receives where the item went: the one item `list_trash` lists for it afterwards, told apart
/// from any item another process moves, restores or moves again under the same stored name meanwhile.
base::Status move_to_trash(const TrashConfig& config, const std::string& path,
                           const std::function<bool(const FileStatus&)>& expected = {},
                           TrashPlacement* placed = nullptr);

/// `move_to_trash` of the entry `name` of the open folder `folder`, reached from that descriptor alone: the
/// item of another folder can never be taken for it, whatever is traded on the folder's path meanwhile. The
/// record holds the path the kernel knows for the folder now (where it is, not where it was shown); `path`
/// names the item in messages. A `name` that is empty, "." or "..", or holds "/", is refused as `path`
/// "cannot be moved to the trash".
base::Status move_to_trash_at(const TrashConfig& config, int folder, const std::string& name, const std::string& path,
                              const std::function<bool(const FileStatus&)>& expected = {},
                              TrashPlacement* placed = nullptr);

/// Settles what a process killed in `move_to_trash`, a `TrashRestore` or `delete_items` left in the trashes
/// `list_trash` reads: a hidden record whose writer no longer runs takes its record name again when its item
/// is in files/ without a record (the move or the restore had not ended, or a deletion had begun), and is
/// removed otherwise; the note of a `TrashRestore` whose process no longer runs has each record it lists
/// removed when that record still names no item and is the one noted, then goes itself. Hidden records and
/// notes of running processes are left alone. Answers how many were settled;
/// what cannot be read is passed over.
std::size_t recover_trashes(const TrashConfig& config, const std::vector<std::string>& topdirs);

/// The refusal of a restore whose target `target` is taken: "{target}: an item of that name is already there;
/// nothing was overwritten", kind already_exists.
base::Error restore_target_taken(const std::string& target);

/// Whether `item` may be restored: its record names a place on its volume under a name ("{origin
/// folder}/{name}: its trash record names a place outside its volume", kind invalid_input).
base::Status check_restorable(const TrashedItem& item);

/// The folder `item` is restored into, opened from the root following no link (in a per-volume trash from
/// the volume's top, so a planted record cannot lead it off its volume), or "{origin folder}: {system text}".
base::Result<UniqueFd> open_restore_origin(const TrashedItem& item);

/// The records of the items a `TrashRestore` put back, still to be removed. Each names no item any more
/// (its files/ entry is gone), so `list_trash` and `find_trashed_item` pass it over and no tool can restore
/// it; a hidden note beside them in info/, written before each item moved, lists them by name and inode,
/// so that `recover_trashes` removes them when the process was killed first. Removing them frees an inode
/// each, which is why a batch may leave it to another thread.
class SpentTrashRecords {
 public:
  SpentTrashRecords();
  SpentTrashRecords(SpentTrashRecords&&) noexcept;
  SpentTrashRecords& operator=(SpentTrashRecords&&) noexcept;
  /// Runs `remove`.
  ~SpentTrashRecords();

  /// Removes each record that still names no item and is still the one the restore left (the same inode),
  /// then the notes. Idempotent; what cannot be removed stays for the next start.
  void remove();

 private:
  friend class TrashRestore;
  struct Pending;
  std::unique_ptr<Pending> pending_;
};

/// Puts recorded items back one after another, each under one given name and never over another item, with
/// what the items share read once: the trash folders of `topdirs` are found once, each trash folder with its
/// files/ and info/ is opened once, the local time zone is read once, and an origin folder once for the
/// items restored into it one after another (a few hundred are kept open; a folder that failed to open is
/// tried again for the next item, since an earlier restore may have brought it back). Each item moves by the
/// one rename that never replaces; its record stays until `take_spent` hands it on (or the destructor
/// removes it), naming nothing meanwhile. Holds descriptors: for one batch of restores, not to keep.
class TrashRestore {
 public:
  TrashRestore(const TrashConfig& config, const std::vector<std::string>& topdirs);
  /// Removes the records `take_spent` did not take.
  ~TrashRestore();
  TrashRestore(const TrashRestore&) = delete;
  TrashRestore& operator=(const TrashRestore&) = delete;

  /// `find_trashed_item` of `id`.
  base::Result<std::optional<TrashedItem>> find(const std::string& id);
  /// Puts `item` back into its origin folder (`open_restore_origin`, kept for the items after it) under its
  /// name: refused unless `check_restorable`; a name taken, at the check or by the rename, answers
  /// `restore_target_taken` of the target; an origin on another mount fails with "Invalid cross-device
  /// link". The item's record stays until the spent records go (see the class). A restore that fails leaves
  /// the item in the trash with its record.
  base::Status restore(const TrashedItem& item);
  /// `restore` of `item` into the open folder `origin` (under its recorded name) in place of its recorded
  /// folder: a replacement's rollback puts the item back into the very folder it came from, by that
  /// folder's descriptor, whatever is traded on the folder's path meanwhile.
  base::Status restore_at(const TrashedItem& item, int origin);
  /// `restore_at` under `name` (one component) in place of the recorded name: what keeps an item whose name
  /// is taken decides the other name; a name taken in turn answers as any taken name does.
  base::Status restore_at(const TrashedItem& item, int origin, const std::string& name);
  /// The records of the items restored so far, for the caller to remove when it suits it.
  SpentTrashRecords take_spent();

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

/// Deletes the items for good: each files/ entry with everything inside it (no link followed, no mount
/// entered, folders made writable for their owner first), then its record. Stops at the first failure
/// ("{id}: {system text}").
base::Status delete_items(const TrashConfig& config, const std::vector<TrashedItem>& items);

}  // namespace os
