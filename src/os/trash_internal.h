#pragma once
/// What the trash's three files share: the records (trash_records.cpp: the .trashinfo form, the hidden
/// record of a move under way, the notes of spent records), the volumes (trash_volumes.cpp: which trash
/// folders serve a user, the folders they own, the folder an item goes back to) and the moves between them
/// (trash.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/path_segments.h"
#include "base/result.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/trash.h"

namespace os::trash_detail {

inline constexpr std::string_view kRecordSuffix = ".trashinfo";
/// The notes of restores under way (`temporary_name` form): each entry the record's `RecordMark` as three
/// decimal numbers (inode, seconds, nanoseconds) each followed by a space, then the record's name and a NUL.
inline constexpr std::string_view kSpentNotePrefix = ".plovik-spent-";

inline base::Error fail_at(int code, const std::string& path) { return file_error(code, path); }

inline base::Error refusal(const std::string& text) { return base::Error{base::ErrorKind::invalid_input, text}; }

/// The non-empty "/"-components as written: the callers judge "." and ".." themselves.
inline std::vector<std::string_view> components(std::string_view path) {
  return *base::split_path(path, base::DotSegments::keep);
}

inline std::string joined(const std::string& folder, std::string_view name) { return base::child_path(folder, name); }

/// Paths here are absolute: the top folder is its own parent.
inline std::string parent_of(const std::string& path) { return std::string(base::parent_path(path).value_or("/")); }

/// Whether `name` is one component that names an entry of its folder: not empty, ".", ".." nor with a "/".
inline bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Volumes (trash_volumes.cpp).

/// True when `path` lies strictly inside `folder` (both absolute), compared at "/" boundaries.
bool lies_inside(std::string_view path, std::string_view folder);
bool same_or_inside(std::string_view path, std::string_view folder);

/// Opens the folder `name` in `folder_fd` without following a link at its last step, and checks that it is
/// owned by `uid`: a link or anything but a folder fails with ENOTDIR, someone else's folder with EPERM.
SysResult<UniqueFd> open_owned_folder(int folder_fd, const std::string& name, std::uint32_t uid);
/// `open_owned_folder`, creating the folder 0700 first when it is missing.
SysResult<UniqueFd> make_owned_folder(int folder_fd, const std::string& name, std::uint32_t uid);

SysResult<std::uint64_t> mount_id_at(int folder_fd, const std::string& name, LinkMode mode);
/// The mount id of `path`, or of its nearest existing ancestor: a trash folder not made yet will be made
/// on that mount.
std::optional<std::uint64_t> mount_id_of_place(std::string path);

/// The trash of the volume of a mount whose top folder is `topdir`: `.Trash/$uid` under a real sticky
/// `.Trash`, else `.Trash-$uid`; made when missing. `path` names the item in the refusal.
base::Result<std::pair<UniqueFd, std::string>> volume_trash(const TrashConfig& config, const std::string& topdir,
                                                            const std::string& path);

/// The trash folders of `config`'s user, each with its volume's top folder (empty for the home trash): the
/// home trash, then for each top folder `$topdir/.Trash/$uid` (only under a real sticky `.Trash`) and
/// `$topdir/.Trash-$uid`, whether they exist or not.
std::vector<std::pair<std::string, std::string>> trash_folders(const TrashConfig& config,
                                                               const std::vector<std::string>& topdirs);

/// The folder an item is restored into, opened from the root following no link (in a per-volume trash from
/// the volume's top, so a planted record cannot lead a restore off its volume): a folder on the way traded
/// for a link since the item was trashed leads elsewhere (ELOOP, nothing moved).
SysResult<UniqueFd> open_origin(const TrashedItem& item);

/// The files/ and info/ folders of the trash folder that holds `item`, each owned by the user.
base::Result<std::pair<UniqueFd, UniqueFd>> open_item_folders(const TrashConfig& config, const TrashedItem& item);

// Records (trash_records.cpp).

/// What tells a record from one written later under its name: its inode and the time of its last change
/// (an inode freed by a removal is soon given to the next file made).
struct RecordMark {
  std::uint64_t inode = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const RecordMark&, const RecordMark&) = default;
};

RecordMark record_mark(const FileStatus& status);

/// The records a `TrashRestore` has put back the items of, in one trash folder, with the note that lists
/// them for the next start.
struct SpentFolder {
  UniqueFd info;
  UniqueFd files;
  UniqueFd note;
  std::string note_name;
  std::vector<std::pair<std::string, RecordMark>> records;
};

/// `parse_trash_info` with the local zone an operation read once.
std::optional<TrashInfo> parse_record(std::string_view text, const base::LocalZone& zone);

/// The item stored as `stored` in the trash `folder` (its files/ and info/ open), when its record is
/// well-formed and its files/ entry is there.
std::optional<TrashedItem> read_item(const std::string& folder, const std::string& topdir, int files_fd, int info_fd,
                                     std::string stored, const base::LocalZone& zone);

/// A hidden record's name for the item whose inode is `inode`: readers of the trash pass over it (it does not
/// end in ".trashinfo"), and the next start learns from it whose it was and which item it describes.
std::string hidden_record_name(std::uint64_t inode);
/// The writer's process id and the item's inode of a hidden record's name; none for any other name.
std::optional<std::pair<std::uint32_t, std::uint64_t>> hidden_record_owner(std::string_view name);
/// Writes `record` to a new hidden record in the open info/ folder and answers its name; a failed write
/// leaves nothing.
SysResult<std::string> write_hidden_record(int info_fd, std::uint64_t inode, const std::string& record);
/// Renames the record of the item stored as `stored` to a hidden record and answers its name.
SysResult<std::string> hide_record(int info_fd, const std::string& stored, std::uint64_t inode);
/// Gives the hidden record `hidden` the record name of the item stored as `stored`; when that name is taken,
/// the hidden record stays for the next start.
void publish_record(int info_fd, const std::string& hidden, const std::string& stored);

/// Adds the record `record_name` to the folder's note, made when it has none yet; 0 or the error that kept
/// the entry from being written whole.
int note_spent(SpentFolder& folder, const std::string& record_name, const RecordMark& mark);
/// Removes what a folder's restores left: the records that still name nothing, then the note.
void remove_spent(SpentFolder& folder);
/// Settles the note `note_name` of a restore whose process no longer runs: each record it lists is removed
/// when it still names no item (its files/ entry is gone) and is the one the restore left, then the note. A
/// malformed entry ends the reading there. Answers the names of the records removed.
std::vector<std::string> settle_note(int info_fd, int files_fd, const std::string& note_name);

}  // namespace os::trash_detail

namespace os {

struct SpentTrashRecords::Pending {
  std::vector<trash_detail::SpentFolder> folders;
};

}  // namespace os
