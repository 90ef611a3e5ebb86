#include "os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "base/clock.h"
#include "base/path_segments.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/full_io.h"
#include "os/mounts.h"
#include "base/percent_encoding.h"
#include "os/private_folder.h"
#include "os/rename_no_replace.h"
#include "os/temporary_names.h"
#include "os/tree_removal.h"
#include "os/user_dirs.h"
#include "os/whole_file.h"

namespace os {
namespace trash_detail {

/// What tells a record from one written later under its name: its inode and the time of its last change
/// (an inode freed by a removal is soon given to the next file made).
struct RecordMark {
  std::uint64_t inode = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const RecordMark&, const RecordMark&) = default;
};

/// The records a `TrashRestore` has put back the items of, in one trash folder, with the note that lists
/// them for the next start.
struct SpentFolder {
  UniqueFd info;
  UniqueFd files;
  UniqueFd note;
  std::string note_name;
  std::vector<std::pair<std::string, RecordMark>> records;
};

}  // namespace trash_detail

namespace {

using base::LocalZone;
using trash_detail::RecordMark;

constexpr std::string_view kHeader = "[Trash Info]";
constexpr std::string_view kRecordSuffix = ".trashinfo";
/// The longest stored name whose record name still fits the 255 bytes of a name.
constexpr std::size_t kMaxStoredName = 255 - kRecordSuffix.size();
/// The hidden records of moves into and out of files/ (`temporary_name` form, then "." and the item's inode).
constexpr std::string_view kHiddenRecordPrefix = ".plovik-trash-";
/// The notes of restores under way (`temporary_name` form): each entry the record's `RecordMark` as three
/// decimal numbers (inode, seconds, nanoseconds) each followed by a space, then the record's name and a NUL.
constexpr std::string_view kSpentNotePrefix = ".plovik-spent-";
/// The longest entry a note holds: three numbers of at most 20 characters with their spaces, a name of 255
/// bytes, the NUL.
constexpr std::size_t kMaxNoteEntry = 3 * 21 + 255 + 1;
constexpr int kNumberedNames = 100;
constexpr int kRandomNames = 100;
/// The most "(copy N)" names a restore that keeps both tries before it gives up.
constexpr int kCopyNames = 10'000;

base::Error fail_at(int code, const std::string& path) { return file_error(code, path); }

/// A restore's target name is taken: said in words, since nothing is overwritten and the person must choose.
base::Error taken_at(const std::string& target) {
  return base::Error{base::ErrorKind::already_exists, target + ": an item of that name is already there; nothing was overwritten"};
}

base::Error refusal(const std::string& text) { return base::Error{base::ErrorKind::invalid_input, text}; }

/// The non-empty "/"-components as written: the callers judge "." and ".." themselves.
std::vector<std::string_view> components(std::string_view path) {
  return *base::split_path(path, base::DotSegments::keep);
}

/// True when `path` lies strictly inside `folder` (both absolute), compared at "/" boundaries.
bool lies_inside(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

bool same_or_inside(std::string_view path, std::string_view folder) {
  return path == folder || lies_inside(path, folder);
}

std::string joined(const std::string& folder, std::string_view name) { return base::child_path(folder, name); }

/// Paths here are absolute: the top folder is its own parent.
std::string parent_of(const std::string& path) { return std::string(base::parent_path(path).value_or("/")); }

std::string uid_text(const TrashConfig& config) { return std::to_string(config.uid); }

/// Opens the folder `name` in `folder_fd` without following a link at its last step, and checks that it is
/// owned by `uid`: a link or anything but a folder fails with ENOTDIR, someone else's folder with EPERM.
SysResult<UniqueFd> open_owned_folder(int folder_fd, const std::string& name, std::uint32_t uid) {
  int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno == ELOOP ? ENOTDIR : errno);
  UniqueFd folder(fd);
  auto status = stat_fd(fd);
  if (!status) return tl::unexpected(status.error());
  if (status->uid != uid) return tl::unexpected(EPERM);
  return folder;
}

/// `open_owned_folder`, creating the folder 0700 first when it is missing.
SysResult<UniqueFd> make_owned_folder(int folder_fd, const std::string& name, std::uint32_t uid) {
  if (::mkdirat(folder_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(errno);
  return open_owned_folder(folder_fd, name, uid);
}

SysResult<std::uint64_t> mount_id_at(int folder_fd, const std::string& name, LinkMode mode) {
  struct statx sx {};
  int flags = mode == LinkMode::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  if (::statx(folder_fd, name.c_str(), flags, STATX_MNT_ID, &sx) != 0) return tl::unexpected(errno);
  if ((sx.stx_mask & STATX_MNT_ID) == 0) return tl::unexpected(ENOTSUP);
  return static_cast<std::uint64_t>(sx.stx_mnt_id);
}

/// The mount id of `path`, or of its nearest existing ancestor: a trash folder not made yet will be made
/// on that mount.
std::optional<std::uint64_t> mount_id_of_place(std::string path) {
  for (;;) {
    auto id = mount_id_at(kCurrentFolder, path, LinkMode::follow);
    if (id) return *id;
    if (path == "/") return std::nullopt;
    path = parent_of(path);
  }
}

/// The item's name and origin from the recorded path, and whether a restore may use it.
bool describe_origin(const TrashInfo& info, const std::string& topdir, TrashedItem& item) {
  const bool absolute = info.path.front() == '/';
  std::string full = absolute ? info.path : joined(topdir.empty() ? std::string("/") : topdir, info.path);
  std::vector<std::string_view> parts = components(full);
  if (parts.empty()) return false;
  bool dotted = false;
  for (std::string_view part : parts) dotted = dotted || part == "." || part == "..";
  item.name = std::string(parts.back());
  item.origin_folder.clear();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    item.origin_folder += '/';
    item.origin_folder += parts[i];
  }
  if (item.origin_folder.empty()) item.origin_folder = "/";
  if (topdir.empty()) {
    item.restorable = absolute && !dotted;
  } else {
    item.restorable = !dotted && (!absolute || lies_inside(info.path, topdir));
  }
  return true;
}

/// `parse_trash_info` with the local zone an operation read once.
std::optional<TrashInfo> parse_record(std::string_view text, const LocalZone& zone) {
  if (text.size() > kMaxTrashInfoBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> path;
  bool dated = false;
  TrashInfo info;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') break;  // another group: not ours to read
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (key == "Path") {
      if (path) return std::nullopt;
      path = decode_trash_path(value);
      if (!path || path->empty() || path->find('\0') != std::string::npos) return std::nullopt;
    } else if (key == "DeletionDate") {
      if (dated) return std::nullopt;
      dated = true;
      info.deleted = base::parse_local_date_time(value, zone);
    }
  }
  if (first || !path) return std::nullopt;
  info.path = std::move(*path);
  return info;
}

/// Reads one record of the open info/ folder; none when it is malformed, no regular file or too large.
std::optional<std::pair<TrashInfo, std::int64_t>> read_record(int info_fd, const std::string& name,
                                                               const LocalZone& zone) {
  int fd = ::openat(info_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd record(fd);
  auto status = stat_fd(fd);
  if (!status || (status->mode & S_IFMT) != S_IFREG || status->size > kMaxTrashInfoBytes) return std::nullopt;
  std::string text(kMaxTrashInfoBytes + 1, '\0');
  const auto filled = read_full(fd, text.data(), text.size());
  if (!filled) return std::nullopt;
  text.resize(*filled);
  std::optional<TrashInfo> info = parse_record(text, zone);
  if (!info) return std::nullopt;
  return std::pair{std::move(*info), status->modified.seconds};
}

/// The item stored as `stored` in the trash `folder` (its files/ and info/ open), when its record is
/// well-formed and its files/ entry is there.
std::optional<TrashedItem> read_item(const std::string& folder, const std::string& topdir, int files_fd, int info_fd,
                                     std::string stored, const LocalZone& zone) {
  // "..trashinfo" and "...trashinfo" would name files/ itself and the trash folder: never items.
  if (stored.empty() || stored == "." || stored == ".." || stored.find('/') != std::string::npos) return std::nullopt;
  if (!stat_at(files_fd, stored, LinkMode::no_follow)) return std::nullopt;
  auto record = read_record(info_fd, stored + std::string(kRecordSuffix), zone);
  if (!record) return std::nullopt;
  TrashedItem item;
  if (!describe_origin(record->first, topdir, item)) return std::nullopt;
  item.id = joined(joined(folder, "files"), stored);
  item.deleted = record->first.deleted.value_or(record->second);
  item.trash_folder = folder;
  item.topdir = topdir;
  item.stored_name = std::move(stored);
  return item;
}

/// Appends the items of one trash folder. A folder that is missing, a link or someone else's is skipped,
/// and so is a volume's trash the user cannot reach (a mount below a folder they may not search): the user
/// cannot have put anything there. The home trash is the user's own and its failures are reported.
base::Status list_folder(const std::string& folder, const std::string& topdir, std::uint32_t uid,
                         std::set<std::pair<std::uint64_t, std::uint64_t>>& seen, const LocalZone& zone,
                         std::vector<TrashedItem>& out) {
  auto trash = open_owned_folder(kCurrentFolder, folder, uid);
  if (!trash) {
    if (trash.error() == ENOENT || trash.error() == ENOTDIR || trash.error() == EPERM) return {};
    if (trash.error() == EACCES && !topdir.empty()) return {};
    return base::fail(fail_at(trash.error(), folder));
  }
  auto status = stat_fd(trash->get());
  if (!status) return base::fail(fail_at(status.error(), folder));
  if (!seen.insert({status->device(), status->inode}).second) return {};
  auto info = open_owned_folder(trash->get(), "info", uid);
  auto files = open_owned_folder(trash->get(), "files", uid);
  for (auto* part : {&info, &files}) {
    if (*part) continue;
    if (part->error() == ENOENT || part->error() == ENOTDIR || part->error() == EPERM) return {};
    return base::fail(fail_at(part->error(), joined(folder, part == &info ? "info" : "files")));
  }
  FolderReader reader(info->get());
  for (;;) {
    auto entry = reader.next();
    if (!entry) return base::fail(fail_at(entry.error(), joined(folder, "info")));
    if (!*entry) return {};
    const std::string& record_name = (*entry)->name;
    if (record_name.size() <= kRecordSuffix.size() || !record_name.ends_with(kRecordSuffix)) continue;
    std::string stored = record_name.substr(0, record_name.size() - kRecordSuffix.size());
    if (auto item = read_item(folder, topdir, files->get(), info->get(), std::move(stored), zone)) {
      out.push_back(std::move(*item));
    }
  }
}

/// The stored name of the `attempt`-th try for `name`: the name, then "stem_N.ext", then random suffixes;
/// the stem is shortened where the record's name would pass 255 bytes.
std::string stored_candidate(const std::string& name, int attempt) {
  std::string suffix;
  if (attempt > 0 && attempt < kNumberedNames) {
    suffix = "_" + std::to_string(attempt);
  } else if (attempt >= kNumberedNames) {
    char text[16];
    std::snprintf(text, sizeof text, "_%08x", std::random_device()());
    suffix = text;
  }
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos || name.size() - dot > kMaxStoredName / 2) dot = name.size();
  std::string stem = name.substr(0, dot);
  const std::string extension = name.substr(dot);
  const std::size_t room = kMaxStoredName - suffix.size() - extension.size();
  if (stem.size() > room) stem.resize(room);
  return stem + suffix + extension;
}

/// A hidden record's name for the item whose inode is `inode`: readers of the trash pass over it (it does not
/// end in ".trashinfo"), and the next start learns from it whose it was and which item it describes.
std::string hidden_record_name(std::uint64_t inode) {
  return temporary_name(kHiddenRecordPrefix) + "." + std::to_string(inode);
}

/// The writer's process id and the item's inode of a hidden record's name; none for any other name.
std::optional<std::pair<std::uint32_t, std::uint64_t>> hidden_record_owner(std::string_view name) {
  std::optional<std::uint32_t> pid = temporary_name_owner(name, kHiddenRecordPrefix);
  const std::size_t dot = name.rfind('.');
  if (!pid || dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::uint64_t inode = 0;
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(name.data() + dot + 1, end, inode);
  if (error != std::errc() || stop != end) return std::nullopt;
  return std::pair{*pid, inode};
}

/// Writes `record` to a new hidden record in the open info/ folder and answers its name; a failed write
/// leaves nothing.
SysResult<std::string> write_hidden_record(int info_fd, std::uint64_t inode, const std::string& record) {
  const std::string name = hidden_record_name(inode);
  int fd = ::openat(info_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(errno);
  UniqueFd written(fd);
  if (const int code = write_all(fd, record.data(), record.size()); code != 0) {
    written.reset();
    ::unlinkat(info_fd, name.c_str(), 0);
    return tl::unexpected(code);
  }
  return name;
}

/// Renames the record of the item stored as `stored` to a hidden record and answers its name.
SysResult<std::string> hide_record(int info_fd, const std::string& stored, std::uint64_t inode) {
  const std::string name = hidden_record_name(inode);
  auto renamed = rename_no_replace_at(info_fd, stored + std::string(kRecordSuffix), info_fd, name);
  if (!renamed) return tl::unexpected(renamed.error());
  return name;
}

/// Gives the hidden record `hidden` the record name of the item stored as `stored`; when that name is taken,
/// the hidden record stays for the next start.
void publish_record(int info_fd, const std::string& hidden, const std::string& stored) {
  (void)rename_no_replace_at(info_fd, hidden, info_fd, stored + std::string(kRecordSuffix));
}

/// A second descriptor of the open `fd`, closed on exec.
SysResult<UniqueFd> duplicate_fd(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return tl::unexpected(errno);
  return UniqueFd(copy);
}

RecordMark record_mark(const FileStatus& status) {
  return RecordMark{status.inode, status.changed.seconds, status.changed.nanoseconds};
}

/// Removes the record `record_name` when it still names no item (its files/ entry is gone) and is the one a
/// restore left (`mark`): another tool may have trashed a new item under that name since.
bool remove_spent_record(int info_fd, int files_fd, const std::string& record_name, const RecordMark& mark) {
  if (record_name.size() <= kRecordSuffix.size() || !record_name.ends_with(kRecordSuffix)) return false;
  auto item = stat_at(files_fd, record_name.substr(0, record_name.size() - kRecordSuffix.size()), LinkMode::no_follow);
  if (item || item.error() != ENOENT) return false;
  auto record = stat_at(info_fd, record_name, LinkMode::no_follow);
  if (!record || record_mark(*record) != mark) return false;
  return ::unlinkat(info_fd, record_name.c_str(), 0) == 0;
}

/// Adds the record `record_name` to the folder's note, made when it has none yet; 0 or the error that kept
/// the entry from being written whole.
int note_spent(trash_detail::SpentFolder& folder, const std::string& record_name, const RecordMark& mark) {
  if (!folder.note.is_open()) {
    std::string name = temporary_name(kSpentNotePrefix);
    int fd = ::openat(folder.info.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd < 0) return errno;
    folder.note = UniqueFd(fd);
    folder.note_name = std::move(name);
  }
  std::string entry;
  for (const std::string& number :
       {std::to_string(mark.inode), std::to_string(mark.seconds), std::to_string(mark.nanoseconds)}) {
    entry += number;
    entry += ' ';
  }
  entry += record_name;
  entry += '\0';
  return write_all(folder.note.get(), entry.data(), entry.size());
}

/// Removes what a folder's restores left: the records that still name nothing, then the note.
void remove_spent(trash_detail::SpentFolder& folder) {
  for (const auto& [record_name, mark] : folder.records) {
    remove_spent_record(folder.info.get(), folder.files.get(), record_name, mark);
  }
  folder.records.clear();
  if (folder.note.is_open()) {
    folder.note.reset();
    ::unlinkat(folder.info.get(), folder.note_name.c_str(), 0);
  }
}

/// Reads a decimal number and the space after it from the front of `text`; false when there is none.
template <class Number>
bool take_number(std::string_view& text, Number& number) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  auto [stop, error] = std::from_chars(text.data(), text.data() + space, number);
  if (error != std::errc() || stop != text.data() + space) return false;
  text.remove_prefix(space + 1);
  return true;
}

/// Settles the note `note_name` of a restore whose process no longer runs: each record it lists is removed
/// as `remove_spent_record` allows, then the note. A malformed entry ends the reading there. Answers the
/// names of the records removed.
std::vector<std::string> settle_note(int info_fd, int files_fd, const std::string& note_name) {
  std::vector<std::string> removed;
  int fd = ::openat(info_fd, note_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return removed;
  UniqueFd note(fd);
  auto status = stat_fd(fd);
  if (status && (status->mode & S_IFMT) == S_IFREG) {
    std::string pending;  // the start of an entry whose end is not read yet
    char chunk[64 * 1024];
    bool malformed = false;
    while (!malformed) {
      auto filled = read_full(fd, chunk, sizeof chunk);
      if (!filled || *filled == 0) break;
      pending.append(chunk, *filled);
      std::size_t at = 0;
      for (std::size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0', at)) {
        std::string_view entry(pending.data() + at, end - at);
        at = end + 1;
        RecordMark mark;
        if (!take_number(entry, mark.inode) || !take_number(entry, mark.seconds) ||
            !take_number(entry, mark.nanoseconds)) {
          malformed = true;
          break;
        }
        std::string record_name(entry);
        if (remove_spent_record(info_fd, files_fd, record_name, mark)) removed.push_back(std::move(record_name));
      }
      pending.erase(0, at);
      if (pending.size() > kMaxNoteEntry) malformed = true;
    }
  }
  note.reset();
  ::unlinkat(info_fd, note_name.c_str(), 0);
  return removed;
}

/// Whether anything is at `name`, or it cannot be told.
bool is_taken(int folder_fd, const std::string& name) {
  auto status = stat_at(folder_fd, name, LinkMode::no_follow);
  return status || status.error() != ENOENT;
}

/// The trash of the volume of a mount whose top folder is `topdir`: `.Trash/$uid` under a real sticky
/// `.Trash`, else `.Trash-$uid`; made when missing.
base::Result<std::pair<UniqueFd, std::string>> volume_trash(const TrashConfig& config, const std::string& topdir,
                                                            const std::string& path) {
  auto top = open_folder(topdir);
  if (!top) return base::fail(fail_at(top.error(), topdir));
  auto shared = stat_at(top->get(), ".Trash", LinkMode::no_follow);
  if (shared && shared->is_dir() && (shared->mode & S_ISVTX) != 0) {
    int fd = ::openat(top->get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      UniqueFd shared_fd(fd);
      if (auto own = make_owned_folder(fd, uid_text(config), config.uid)) {
        return std::pair{std::move(*own), joined(joined(topdir, ".Trash"), uid_text(config))};
      }
    }
  }
  const std::string name = ".Trash-" + uid_text(config);
  auto own = make_owned_folder(top->get(), name, config.uid);
  if (!own) {
    return base::fail(base::ErrorKind::unsupported, path + ": no trash folder can be used on its volume");
  }
  return std::pair{std::move(*own), joined(topdir, name)};
}

/// The trash folders of `config`'s user, each with its volume's top folder (empty for the home trash): the
/// home trash, then for each top folder `$topdir/.Trash/$uid` (only under a real sticky `.Trash`) and
/// `$topdir/.Trash-$uid`, whether they exist or not.
std::vector<std::pair<std::string, std::string>> trash_folders(const TrashConfig& config,
                                                               const std::vector<std::string>& topdirs) {
  std::vector<std::pair<std::string, std::string>> folders;
  if (!config.home_trash.empty()) folders.emplace_back(config.home_trash, std::string());
  for (const std::string& topdir : topdirs) {
    const std::string shared = joined(topdir, ".Trash");
    auto status = stat_at(kCurrentFolder, shared, LinkMode::no_follow);
    if (status && status->is_dir() && (status->mode & S_ISVTX) != 0) {
      folders.emplace_back(joined(shared, uid_text(config)), topdir);
    }
    folders.emplace_back(joined(topdir, ".Trash-" + uid_text(config)), topdir);
  }
  return folders;
}

/// An item ready to be restored: its folders open, its target checked.
struct PreparedRestore {
  const TrashedItem* item = nullptr;
  UniqueFd files;
  UniqueFd info;
  UniqueFd origin;
  std::string target;
  std::uint64_t inode = 0;  ///< of the files/ entry
};

/// Opens the origin folder of a per-volume item from the volume's top, one component at a time and never
/// through a link, so a planted record cannot lead a restore off its volume.
SysResult<UniqueFd> open_origin_on_volume(const TrashedItem& item) {
  auto folder = open_folder_from_root(item.topdir);
  if (!folder) return folder;
  std::string_view inside = item.origin_folder;
  if (same_or_inside(inside, item.topdir)) inside.remove_prefix(item.topdir == "/" ? 0 : item.topdir.size());
  for (std::string_view part : components(inside)) {
    int fd = ::openat(folder->get(), std::string(part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(errno == ELOOP ? ENOTDIR : errno);
    folder = UniqueFd(fd);
  }
  return folder;
}

/// The folder an item is restored into, opened from the root following no link: a restore writes there, and
/// a folder on the way traded for a link since the item was trashed leads elsewhere (ELOOP, nothing moved).
SysResult<UniqueFd> open_origin(const TrashedItem& item) {
  return item.topdir.empty() ? open_folder_from_root(item.origin_folder) : open_origin_on_volume(item);
}

base::Result<std::pair<UniqueFd, UniqueFd>> open_item_folders(const TrashConfig& config, const TrashedItem& item) {
  const std::string& stored = item.stored_name;
  if (stored.empty() || stored == "." || stored == ".." || stored.find('/') != std::string::npos) {
    return base::fail(fail_at(EINVAL, item.id));
  }
  auto trash = open_owned_folder(kCurrentFolder, item.trash_folder, config.uid);
  if (!trash) return base::fail(fail_at(trash.error(), item.trash_folder));
  auto files = open_owned_folder(trash->get(), "files", config.uid);
  if (!files) return base::fail(fail_at(files.error(), joined(item.trash_folder, "files")));
  auto info = open_owned_folder(trash->get(), "info", config.uid);
  if (!info) return base::fail(fail_at(info.error(), joined(item.trash_folder, "info")));
  return std::pair{std::move(*files), std::move(*info)};
}

}  // namespace

TrashConfig current_trash_config() {
  TrashConfig config;
  config.uid = ::getuid();
  if (std::optional<std::string> home = home_folder()) config.home_trash = data_home(*home) + "/Trash";
  return config;
}

std::string encode_trash_path(std::string_view bytes) { return base::percent_encode(bytes, base::Slashes::kept); }

std::optional<std::string> decode_trash_path(std::string_view text) {
  return base::percent_decode(text, base::BadEscapes::refused);
}

std::optional<TrashInfo> parse_trash_info(std::string_view text) { return parse_record(text, LocalZone()); }

std::string format_trash_info(std::string_view path, std::time_t when) {
  std::string text(kHeader);
  text += "\nPath=";
  text += encode_trash_path(path);
  text += "\nDeletionDate=";
  text += base::format_local_date_time(when);
  text += '\n';
  return text;
}

base::Result<std::vector<TrashedItem>> list_trash(const TrashConfig& config, const std::vector<std::string>& topdirs) {
  std::vector<TrashedItem> items;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  const LocalZone zone;
  for (const auto& [folder, topdir] : trash_folders(config, topdirs)) {
    auto listed = list_folder(folder, topdir, config.uid, seen, zone, items);
    if (!listed) return base::fail(listed.error());
  }
  return items;
}

base::Result<std::optional<TrashedItem>> find_trashed_item(const TrashConfig& config,
                                                          const std::vector<std::string>& topdirs,
                                                          const std::string& id) {
  return TrashRestore(config, topdirs).find(id);
}

base::Result<std::string> trash_record_path(const std::string& path) {
  std::vector<std::string_view> parts = components(path);
  if (parts.empty() || parts.back() == "." || parts.back() == "..") {
    return base::fail(refusal(path + " cannot be moved to the trash"));
  }
  std::string name(parts.back());
  std::string folder = path.front() == '/' ? std::string("/") : std::string();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder = joined(folder, parts[i]);
  if (folder.empty()) folder = ".";
  auto real = real_path(folder);
  if (!real) return base::fail(fail_at(real.error(), path));
  return joined(*real, name);
}

namespace {

/// `move_to_trash` of the entry `name` of the open folder `parent`, whose path is `*recorded` without its
/// last part; `path` names the item in messages.
base::Status move_from_folder(const TrashConfig& config, const UniqueFd& parent, const std::string& name,
                              const std::string& path, const std::string& recorded_path_text,
                              const std::function<bool(const FileStatus&)>& expected, TrashPlacement* placed) {
  const std::string* recorded = &recorded_path_text;
  auto item_mount = mount_id_at(parent.get(), name, LinkMode::no_follow);
  if (!item_mount) return base::fail(fail_at(item_mount.error(), path));
  auto item = stat_at(parent.get(), name, LinkMode::no_follow);
  if (!item) return base::fail(fail_at(item.error(), path));
  if (expected && !expected(*item)) return base::fail(fail_at(kNotSameItem, path));

  std::optional<std::uint64_t> home_mount;
  if (!config.home_trash.empty()) home_mount = mount_id_of_place(config.home_trash);
  if (!config.home_trash.empty() && same_or_inside(config.home_trash, *recorded)) {
    return base::fail(refusal(path + " is a trash folder or lies inside one"));
  }

  UniqueFd trash;
  std::string trash_path;
  std::string recorded_path;
  if (home_mount && *home_mount == *item_mount) {
    if (auto made = make_private_folders(parent_of(config.home_trash)); !made) return base::fail(made.error());
    auto own = make_owned_folder(kCurrentFolder, config.home_trash, config.uid);
    if (!own) return base::fail(fail_at(own.error(), config.home_trash));
    trash = std::move(*own);
    trash_path = config.home_trash;
    recorded_path = *recorded;
  } else {
    auto table = read_file("/proc/self/mountinfo", 64u << 20);
    std::optional<std::string> topdir = table ? mount_point_of_id(*table, *item_mount) : std::nullopt;
    if (!topdir) return base::fail(base::ErrorKind::unsupported, path + ": no trash folder can be used on its volume");
    if (*recorded == *topdir) return base::fail(refusal(path + " is the top of a volume and cannot be moved to the trash"));
    auto volume = volume_trash(config, *topdir, path);
    if (!volume) return base::fail(volume.error());
    trash = std::move(volume->first);
    trash_path = std::move(volume->second);
    recorded_path = *topdir == "/" ? recorded->substr(1) : recorded->substr(topdir->size() + 1);
  }
  if (same_or_inside(*recorded, trash_path) || lies_inside(trash_path, *recorded)) {
    return base::fail(refusal(path + " is a trash folder or lies inside one"));
  }
  auto files = make_owned_folder(trash.get(), "files", config.uid);
  if (!files) return base::fail(fail_at(files.error(), joined(trash_path, "files")));
  auto info = make_owned_folder(trash.get(), "info", config.uid);
  if (!info) return base::fail(fail_at(info.error(), joined(trash_path, "info")));

  // The record is written under a hidden name first and takes its own name only once the item is in
  // files/: a kill at any point leaves either the item where it was or the item with its record, plus a
  // hidden record from which the next start (`recover_trashes`) tells which.
  const std::string info_path = joined(trash_path, "info");
  auto hidden = write_hidden_record(info->get(), item->inode, format_trash_info(recorded_path, std::time(nullptr)));
  if (!hidden) return base::fail(fail_at(hidden.error(), info_path));
  std::string in_files;  // the item's name under files/ once it is there
  int code = EEXIST;
  for (int attempt = 0; attempt < kNumberedNames + kRandomNames; ++attempt) {
    const std::string stored = stored_candidate(name, attempt);
    const std::string record_name = stored + std::string(kRecordSuffix);
    // A record keeps its name taken even when its item is missing: another tool may be moving it there now.
    if (is_taken(info->get(), record_name)) continue;
    auto moved = in_files.empty() ? rename_no_replace_at(parent.get(), name, files->get(), stored)
                                  : rename_no_replace_at(files->get(), in_files, files->get(), stored);
    if (!moved) {
      if (moved.error() == EEXIST) continue;
      code = moved.error();
      break;
    }
    if (in_files.empty()) {
      // Another item put in its place between the check and the move: the hidden record must name the one
      // that moved.
      auto landed = stat_at(files->get(), stored, LinkMode::no_follow);
      if (landed && landed->inode != item->inode) {
        const std::string renamed = hidden_record_name(landed->inode);
        if (rename_no_replace_at(info->get(), *hidden, info->get(), renamed)) *hidden = renamed;
      }
    }
    in_files = stored;
    auto published = rename_no_replace_at(info->get(), *hidden, info->get(), record_name);
    if (published) {
      if (placed != nullptr) *placed = TrashPlacement{*recorded, trash_path, stored};
      return {};
    }
    // A record of that name appeared since the check: the item takes the next name.
    if (published.error() == EEXIST) continue;
    code = published.error();
    break;
  }
  // The item goes back where it was; when it cannot, it stays in files/ with its hidden record, which the
  // next start publishes.
  if (in_files.empty() || rename_no_replace_at(files->get(), in_files, parent.get(), name)) {
    ::unlinkat(info->get(), hidden->c_str(), 0);
  }
  return base::fail(fail_at(code, path));
}

}  // namespace

base::Status move_to_trash(const TrashConfig& config, const std::string& path,
                           const std::function<bool(const FileStatus&)>& expected, TrashPlacement* placed) {
  auto recorded = trash_record_path(path);
  if (!recorded) return base::fail(recorded.error());
  const std::string folder = parent_of(*recorded);
  const std::string name = recorded->substr(recorded->rfind('/') + 1);
  auto parent = open_folder(folder);
  if (!parent) return base::fail(fail_at(parent.error(), path));
  return move_from_folder(config, *parent, name, path, *recorded, expected, placed);
}

base::Status move_to_trash_at(const TrashConfig& config, int folder, const std::string& name, const std::string& path,
                              const std::function<bool(const FileStatus&)>& expected, TrashPlacement* placed) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return base::fail(refusal(path + " cannot be moved to the trash"));
  }
  // The folder's own descriptor: its path is the one the kernel knows for it now, wherever it was moved,
  // and every step below goes by the descriptor, never by that path.
  int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return base::fail(fail_at(errno, path));
  const UniqueFd parent(own);
  auto where = real_path("/proc/self/fd/" + std::to_string(parent.get()));
  if (!where) return base::fail(fail_at(where.error(), path));
  return move_from_folder(config, parent, name, path, joined(*where, name), expected, placed);
}

std::size_t recover_trashes(const TrashConfig& config, const std::vector<std::string>& topdirs) {
  std::size_t settled = 0;
  for (const auto& [folder, topdir] : trash_folders(config, topdirs)) {
    auto trash = open_owned_folder(kCurrentFolder, folder, config.uid);
    if (!trash) continue;
    auto info = open_owned_folder(trash->get(), "info", config.uid);
    auto files = open_owned_folder(trash->get(), "files", config.uid);
    if (!info || !files) continue;
    std::set<std::string> records;
    std::map<std::uint64_t, std::string> abandoned;  // inode: hidden record
    std::vector<std::string> duplicates;             // hidden records of an inode already met
    std::vector<std::string> notes;                  // of restores whose process no longer runs
    FolderReader info_reader(info->get());
    for (auto entry = info_reader.next(); entry && *entry; entry = info_reader.next()) {
      std::string& name = (*entry)->name;
      if (auto writer = temporary_name_owner(name, kSpentNotePrefix)) {
        if (!process_is_running(*writer)) notes.push_back(std::move(name));
        continue;
      }
      auto owner = hidden_record_owner(name);
      if (!owner) {
        if (name.ends_with(kRecordSuffix)) records.insert(std::move(name));
        continue;
      }
      if (process_is_running(owner->first)) continue;
      if (!abandoned.emplace(owner->second, name).second) duplicates.push_back(std::move(name));
    }
    for (const std::string& note : notes) {
      for (const std::string& removed : settle_note(info->get(), files->get(), note)) records.erase(removed);
      ++settled;
    }
    if (abandoned.empty()) continue;
    auto files_status = stat_fd(files->get());
    FolderReader files_reader(files->get());
    for (auto entry = files_reader.next(); files_status && entry && *entry && !abandoned.empty();
         entry = files_reader.next()) {
      const std::string& stored = (*entry)->name;
      const std::string record_name = stored + std::string(kRecordSuffix);
      if (records.contains(record_name)) continue;
      auto status = stat_at(files->get(), stored, LinkMode::no_follow);
      if (!status || status->device() != files_status->device()) continue;
      auto found = abandoned.find(status->inode);
      if (found == abandoned.end()) continue;
      if (rename_no_replace_at(info->get(), found->second, info->get(), record_name)) {
        ++settled;
        abandoned.erase(found);
      }
    }
    for (const auto& [inode, name] : abandoned) duplicates.push_back(name);
    for (const std::string& name : duplicates) {
      if (::unlinkat(info->get(), name.c_str(), 0) == 0) ++settled;
    }
  }
  return settled;
}

base::Status restore_items(const TrashConfig& config, const std::vector<TrashedItem>& items, TakenName taken) {
  std::vector<PreparedRestore> prepared;
  std::set<std::string> targets;
  for (const TrashedItem& item : items) {
    PreparedRestore step;
    step.item = &item;
    step.target = joined(item.origin_folder, item.name);
    if (!item.restorable) {
      return base::fail(refusal(step.target + ": its trash record names a place outside its volume"));
    }
    if (!targets.insert(step.target).second) {
      return base::fail(refusal(step.target + ": two items would be restored to this path"));
    }
    auto origin = open_origin(item);
    if (!origin) return base::fail(fail_at(origin.error(), item.origin_folder));
    if (stat_at(origin->get(), item.name, LinkMode::no_follow)) {
      if (taken == TakenName::refuse) return base::fail(taken_at(step.target));
      if (taken == TakenName::skip) continue;
    }
    auto folders = open_item_folders(config, item);
    if (!folders) return base::fail(folders.error());
    auto stored = stat_at(folders->first.get(), item.stored_name, LinkMode::no_follow);
    if (!stored) return base::fail(fail_at(ENOENT, item.id));
    step.inode = stored->inode;
    step.origin = std::move(*origin);
    step.files = std::move(folders->first);
    step.info = std::move(folders->second);
    prepared.push_back(std::move(step));
  }
  for (PreparedRestore& step : prepared) {
    const TrashedItem& item = *step.item;
    // The record goes out of sight before its item leaves files/, and the hidden record goes after: a kill
    // in between leaves no record without its item, and the next start tells from the hidden record whether
    // the item is still in files/ (its record is published again) or back home (the hidden record goes).
    auto hidden = hide_record(step.info.get(), item.stored_name, step.inode);
    if (!hidden) return base::fail(fail_at(hidden.error(), item.id));
    // A name taken since the check (or at it, keeping both) is settled here, where the rename that never
    // replaces is the only test that cannot be outrun.
    std::string name = item.name;
    auto moved = rename_no_replace_at(step.files.get(), item.stored_name, step.origin.get(), name);
    for (int attempt = 1; !moved && moved.error() == EEXIST && taken == TakenName::keep_both; ++attempt) {
      if (attempt > kCopyNames) {
        publish_record(step.info.get(), *hidden, item.stored_name);
        return base::fail(base::Error{base::ErrorKind::limit, step.target + ": no free name was found for it"});
      }
      name = base::copy_name(item.name, attempt);
      moved = rename_no_replace_at(step.files.get(), item.stored_name, step.origin.get(), name);
    }
    if (!moved) {
      publish_record(step.info.get(), *hidden, item.stored_name);
      if (moved.error() == EEXIST && taken == TakenName::skip) continue;
      return base::fail(moved.error() == EEXIST ? taken_at(step.target)
                                                : fail_at(moved.error(), joined(item.origin_folder, name)));
    }
    ::unlinkat(step.info.get(), hidden->c_str(), 0);
  }
  return {};
}

/// The trash folders and the open folders a `TrashRestore` shares between its items.
struct TrashRestore::Held {
  /// The files/ and info/ folders of a trash folder, open.
  struct OpenTrash {
    UniqueFd files;
    UniqueFd info;
    trash_detail::SpentFolder spent;  ///< its descriptors opened again when the first item is restored
  };

  TrashConfig config;
  base::LocalZone zone;                              ///< read once for every record the batch reads
  std::vector<std::pair<std::string, std::string>> folders;  ///< `trash_folders` of the topdirs
  std::map<std::string, OpenTrash> trashes;                  ///< by trash folder, only those that opened
  std::map<std::string, UniqueFd> origins;                   ///< by topdir, NUL and origin folder

  /// Origin folders kept open at most: past it, the kept ones are closed and the next items open theirs
  /// again, so a batch with items from many folders stays far below the process's descriptor limit.
  static constexpr std::size_t kKeptOrigins = 256;
};

TrashRestore::TrashRestore(const TrashConfig& config, const std::vector<std::string>& topdirs)
    : held_(std::make_unique<Held>()) {
  held_->config = config;
  held_->folders = trash_folders(config, topdirs);
}

TrashRestore::~TrashRestore() { take_spent().remove(); }

base::Result<std::optional<TrashedItem>> TrashRestore::find(const std::string& id) {
  for (const auto& [folder, topdir] : held_->folders) {
    const std::string files_folder = joined(folder, "files") + "/";
    if (!id.starts_with(files_folder)) continue;
    auto open = held_->trashes.find(folder);
    if (open == held_->trashes.end()) {
      auto trash = open_owned_folder(kCurrentFolder, folder, held_->config.uid);
      if (!trash) {
        if (trash.error() == ENOENT || trash.error() == ENOTDIR || trash.error() == EPERM) return std::nullopt;
        return base::fail(fail_at(trash.error(), folder));
      }
      auto info = open_owned_folder(trash->get(), "info", held_->config.uid);
      if (!info) return std::nullopt;
      auto files = open_owned_folder(trash->get(), "files", held_->config.uid);
      if (!files) return std::nullopt;
      open = held_->trashes.emplace(folder, Held::OpenTrash{std::move(*files), std::move(*info), {}}).first;
    }
    return read_item(folder, topdir, open->second.files.get(), open->second.info.get(), id.substr(files_folder.size()),
                     held_->zone);
  }
  return std::nullopt;
}

base::Status TrashRestore::restore(const TrashedItem& item) {
  const std::string target = joined(item.origin_folder, item.name);
  if (!item.restorable) return base::fail(refusal(target + ": its trash record names a place outside its volume"));
  std::string origin_key = item.topdir;
  origin_key += '\0';
  origin_key += item.origin_folder;
  auto origin = held_->origins.find(origin_key);
  if (origin == held_->origins.end()) {
    auto opened = open_origin(item);
    if (!opened) return base::fail(fail_at(opened.error(), item.origin_folder));
    if (held_->origins.size() >= Held::kKeptOrigins) held_->origins.clear();
    origin = held_->origins.emplace(std::move(origin_key), std::move(*opened)).first;
  }
  return restore_at(item, origin->second.get());
}

base::Status TrashRestore::restore_at(const TrashedItem& item, int origin_fd) {
  const std::string target = joined(item.origin_folder, item.name);
  if (!item.restorable) return base::fail(refusal(target + ": its trash record names a place outside its volume"));
  if (item.name.empty() || item.name == "." || item.name == ".." || item.name.find('/') != std::string::npos) {
    return base::fail(refusal(target + ": its trash record names a place outside its volume"));
  }
  if (stat_at(origin_fd, item.name, LinkMode::no_follow)) return base::fail(taken_at(target));
  const std::string& stored_name = item.stored_name;
  if (stored_name.empty() || stored_name == "." || stored_name == ".." || stored_name.find('/') != std::string::npos) {
    return base::fail(fail_at(EINVAL, item.id));
  }
  auto open = held_->trashes.find(item.trash_folder);
  if (open == held_->trashes.end()) {
    auto folders = open_item_folders(held_->config, item);
    if (!folders) return base::fail(folders.error());
    open = held_->trashes
               .emplace(item.trash_folder, Held::OpenTrash{std::move(folders->first), std::move(folders->second), {}})
               .first;
  }
  const int files_fd = open->second.files.get();
  const int info_fd = open->second.info.get();
  if (!stat_at(files_fd, stored_name, LinkMode::no_follow)) return base::fail(fail_at(ENOENT, item.id));
  const std::string record_name = stored_name + std::string(kRecordSuffix);
  auto record = stat_at(info_fd, record_name, LinkMode::no_follow);
  if (!record) return base::fail(fail_at(record.error(), item.id));
  // Unlike `restore_items`, the record is not hidden first: once the item has left files/ the record names
  // nothing (listings pass it over), so it may go later, in one batch. The note is written before the item
  // moves, so a kill at any point leaves either the item in the trash with its record, or the item back and
  // a noted record that the next start removes.
  trash_detail::SpentFolder& spent = open->second.spent;
  if (!spent.info.is_open()) {
    auto info_again = duplicate_fd(info_fd);
    if (!info_again) return base::fail(fail_at(info_again.error(), joined(item.trash_folder, "info")));
    auto files_again = duplicate_fd(files_fd);
    if (!files_again) return base::fail(fail_at(files_again.error(), joined(item.trash_folder, "files")));
    spent.info = std::move(*info_again);
    spent.files = std::move(*files_again);
  }
  if (const int code = note_spent(spent, record_name, record_mark(*record)); code != 0) {
    return base::fail(fail_at(code, joined(item.trash_folder, "info")));
  }
  auto moved = rename_no_replace_at(files_fd, stored_name, origin_fd, item.name);
  if (!moved) return base::fail(moved.error() == EEXIST ? taken_at(target) : fail_at(moved.error(), target));
  spent.records.emplace_back(record_name, record_mark(*record));
  return {};
}

struct SpentTrashRecords::Pending {
  std::vector<trash_detail::SpentFolder> folders;
};

SpentTrashRecords TrashRestore::take_spent() {
  SpentTrashRecords taken;
  for (auto& [folder, open] : held_->trashes) {
    if (open.spent.info.is_open()) taken.pending_->folders.push_back(std::exchange(open.spent, trash_detail::SpentFolder{}));
  }
  return taken;
}

SpentTrashRecords::SpentTrashRecords() : pending_(std::make_unique<Pending>()) {}
SpentTrashRecords::SpentTrashRecords(SpentTrashRecords&&) noexcept = default;
SpentTrashRecords& SpentTrashRecords::operator=(SpentTrashRecords&& other) noexcept {
  if (this != &other) {
    remove();
    pending_ = std::move(other.pending_);
  }
  return *this;
}
SpentTrashRecords::~SpentTrashRecords() { remove(); }

void SpentTrashRecords::remove() {
  if (!pending_) return;
  for (trash_detail::SpentFolder& folder : pending_->folders) remove_spent(folder);
  pending_->folders.clear();
}

base::Status delete_items(const TrashConfig& config, const std::vector<TrashedItem>& items) {
  for (const TrashedItem& item : items) {
    auto folders = open_item_folders(config, item);
    if (!folders) return base::fail(folders.error());
    auto stored = stat_at(folders->first.get(), item.stored_name, LinkMode::no_follow);
    if (!stored) return base::fail(fail_at(stored.error(), item.id));
    // As in a restore: what a kill leaves half deleted keeps its record, given back at the next start.
    auto hidden = hide_record(folders->second.get(), item.stored_name, stored->inode);
    if (!hidden) return base::fail(fail_at(hidden.error(), item.id));
    if (auto removed = remove_tree_at(folders->first.get(), item.stored_name); !removed) {
      publish_record(folders->second.get(), *hidden, item.stored_name);
      return base::fail(fail_at(removed.error(), item.id));
    }
    ::unlinkat(folders->second.get(), hidden->c_str(), 0);
  }
  return {};
}

}  // namespace os
