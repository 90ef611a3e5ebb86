// The trash's records: the .trashinfo form read strictly and written, the hidden record of a move under
// way, and the notes that let the next start remove the records a killed restore left.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/percent_encoding.h"
#include "os/full_io.h"
#include "os/rename_no_replace.h"
#include "os/temporary_names.h"
#include "os/trash_internal.h"

namespace os {
namespace trash_detail {
namespace {

// Reads and writes trash records and cleans up those whose item has left. read_item pairs an entry
// of files/ with its record in info/: read_record loads the text, parse_record checks it,
// describe_origin derives the name and origin. A record can also live under a hidden name that
// carries a pid and an inode, until publish_record renames it to its visible one. After a restore,
// note_spent logs the record on disk; remove_spent deletes from the list in memory, settle_note
// from the log. Both delete through remove_spent_record and drop the note last.
constexpr std::string_view kHeader = "[Trash Info]";
/// The hidden records of moves into and out of files/ (`temporary_name` form, then "." and the item's inode).
constexpr std::string_view kHiddenRecordPrefix = ".plovik-trash-";
/// The longest entry a note holds: three numbers of at most 20 characters with their spaces, a name of 255
/// bytes, the NUL.
constexpr std::size_t kMaxNoteEntry = 3 * 21 + 255 + 1;

/// The item's name and origin from the recorded path, and whether a restore may use it.
bool describe_origin(const TrashInfo& info, const std::string& topdir, TrashedItem& item) {
  // parse_record refuses an empty Path, so front() has a character to read. With topdir "/mnt/u",
  // the path "a/b.txt" gives the name "b.txt" and the origin folder "/mnt/u/a".
  const bool absolute = info.path.front() == '/';
  std::string full = absolute ? info.path : joined(topdir.empty() ? std::string("/") : topdir, info.path);
  std::vector<std::string_view> parts = components(full);
  if (parts.empty()) return false;
  bool dotted = false;
  // A dot part does not reject the record: the item is still described, but marked as not
  // restorable.
  for (std::string_view part : parts) dotted = dotted || part == "." || part == "..";
  item.name = std::string(parts.back());
  item.origin_folder.clear();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    item.origin_folder += '/';
    item.origin_folder += parts[i];
  }
  if (item.origin_folder.empty()) item.origin_folder = "/";
  // The home trash has no top folder to resolve a relative path against, so only absolute paths
  // qualify. On a volume, a relative path starts at topdir, while an absolute one must lie
  // strictly inside it.
  if (topdir.empty()) {
    item.restorable = absolute && !dotted;
  } else {
    item.restorable = !dotted && (!absolute || lies_inside(info.path, topdir));
  }
  return true;
}

/// Reads one record of the open info/ folder; none when it is malformed, no regular file or too large.
std::optional<std::pair<TrashInfo, std::int64_t>> read_record(int info_fd, const std::string& name,
                                                               const base::LocalZone& zone) {
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the file type can only be
  // checked on the open descriptor afterwards.
  int fd = ::openat(info_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd record(fd);
  auto status = stat_fd(fd);
  if (!status || (status->mode & S_IFMT) != S_IFREG || status->size > kMaxTrashInfoBytes) return std::nullopt;
  // One byte above the limit: a file that grew after the size check fills it, and parse_record
  // then refuses the text as too large.
  std::string text(kMaxTrashInfoBytes + 1, '\0');
  const auto filled = read_full(fd, text.data(), text.size());
  if (!filled) return std::nullopt;
  text.resize(*filled);
  std::optional<TrashInfo> info = parse_record(text, zone);
  if (!info) return std::nullopt;
  // The modification time goes along as the fallback for a record without a usable deletion date.
  return std::pair{std::move(*info), status->modified.seconds};
}

/// Removes the record `record_name` when it still names no item (its files/ entry is gone) and is the one a
/// restore left (`mark`): another tool may have trashed a new item under that name since.
bool remove_spent_record(int info_fd, int files_fd, const std::string& record_name, const RecordMark& mark) {
  // A name that is only the suffix would leave an empty item name to look up.
  if (record_name.size() <= kRecordSuffix.size() || !record_name.ends_with(kRecordSuffix)) return false;
  auto item = stat_at(files_fd, record_name.substr(0, record_name.size() - kRecordSuffix.size()), LinkMode::no_follow);
  // Only ENOENT proves that the item is gone. Any other error, such as EACCES, leaves the question
  // open and the record in place.
  if (item || item.error() != ENOENT) return false;
  auto record = stat_at(info_fd, record_name, LinkMode::no_follow);
  if (!record || record_mark(*record) != mark) return false;
  return ::unlinkat(info_fd, record_name.c_str(), 0) == 0;
}

/// Reads a decimal number and the space after it from the front of `text`; false when there is none.
template <class Number>
bool take_number(std::string_view& text, Number& number) {
  // From "12 34 x" this takes 12 and leaves "34 x". The number must end exactly at the space, so
  // "12a " and a leading space are refused; `text` is then left as it was.
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  auto [stop, error] = std::from_chars(text.data(), text.data() + space, number);
  if (error != std::errc() || stop != text.data() + space) return false;
  text.remove_prefix(space + 1);
  return true;
}

}  // namespace

// The header must be the very first line. Unknown keys are skipped, but a line without "=" or a
// repeated Path or DeletionDate refuses the whole record. A date that cannot be read does not:
// `deleted` stays empty.
std::optional<TrashInfo> parse_record(std::string_view text, const base::LocalZone& zone) {
  if (text.size() > kMaxTrashInfoBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> path;
  bool dated = false;
  TrashInfo info;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline. npos + 1 would wrap to 0 and hand back the same text, so
    // the loop would not end.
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
      // The raw text holds no NUL, but an escape can decode to one, and a C call would cut the
      // path there.
      if (!path || path->empty() || path->find('\0') != std::string::npos) return std::nullopt;
    } else if (key == "DeletionDate") {
      // A flag of its own, because `deleted` can still be empty after a first date that could not
      // be read.
      if (dated) return std::nullopt;
      dated = true;
      info.deleted = base::parse_local_date_time(value, zone);
    }
  }
  // `first` is still set only when the text was empty.
  if (first || !path) return std::nullopt;
  info.path = std::move(*path);
  return info;
}

std::optional<TrashedItem> read_item(const std::string& folder, const std::string& topdir, int files_fd, int info_fd,
                                     std::string stored, const base::LocalZone& zone) {
  // "..trashinfo" and "...trashinfo" would name files/ itself and the trash folder: never items.
  if (stored.empty() || stored == "." || stored == ".." || stored.find('/') != std::string::npos) return std::nullopt;
  // A record without an entry in files/ is no item. Links are not followed, so a trashed link with
  // a missing target still counts.
  if (!stat_at(files_fd, stored, LinkMode::no_follow)) return std::nullopt;
  auto record = read_record(info_fd, stored + std::string(kRecordSuffix), zone);
  if (!record) return std::nullopt;
  TrashedItem item;
  if (!describe_origin(record->first, topdir, item)) return std::nullopt;
  item.id = joined(joined(folder, "files"), stored);
  item.deleted = record->first.deleted.value_or(record->second);
  item.trash_folder = folder;
  item.topdir = topdir;
  // Moved last: the record's name and the id above are built from it.
  item.stored_name = std::move(stored);
  return item;
}

// For inode 42 the name ends in ".42", which hidden_record_owner reads back.
std::string hidden_record_name(std::uint64_t inode) {
  return temporary_name(kHiddenRecordPrefix) + "." + std::to_string(inode);
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> hidden_record_owner(std::string_view name) {
  std::optional<std::uint32_t> pid = temporary_name_owner(name, kHiddenRecordPrefix);
  // The inode follows the last dot. If the only dot is the prefix's own leading one, the text
  // after it is no number and the name is refused.
  const std::size_t dot = name.rfind('.');
  if (!pid || dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::uint64_t inode = 0;
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(name.data() + dot + 1, end, inode);
  if (error != std::errc() || stop != end) return std::nullopt;
  return std::pair{*pid, inode};
}

SysResult<std::string> write_hidden_record(int info_fd, std::uint64_t inode, const std::string& record) {
  const std::string name = hidden_record_name(inode);
  // O_EXCL makes a name already in use fail with EEXIST instead of overwriting that file.
  int fd = ::openat(info_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(errno);
  UniqueFd written(fd);
  // A failed write takes its partial file with it, so the caller gets either a complete record or
  // an error and no file.
  if (const int code = write_all(fd, record.data(), record.size()); code != 0) {
    written.reset();
    ::unlinkat(info_fd, name.c_str(), 0);
    return tl::unexpected(code);
  }
  return name;
}

// The reverse of publish_record. On failure the record keeps its visible name.
SysResult<std::string> hide_record(int info_fd, const std::string& stored, std::uint64_t inode) {
  const std::string name = hidden_record_name(inode);
  auto renamed = rename_no_replace_at(info_fd, stored + std::string(kRecordSuffix), info_fd, name);
  if (!renamed) return tl::unexpected(renamed.error());
  return name;
}

// A record already present under the visible name is not replaced; the hidden one then stays
// hidden.
void publish_record(int info_fd, const std::string& hidden, const std::string& stored) {
  (void)rename_no_replace_at(info_fd, hidden, info_fd, stored + std::string(kRecordSuffix));
}

// The inode number alone could be reused by a later file; the change time tells the two apart.
RecordMark record_mark(const FileStatus& status) {
  return RecordMark{status.inode, status.changed.seconds, status.changed.nanoseconds};
}

// The first call creates the note and later calls append to it through the same descriptor.
// Returns 0 or an errno.
int note_spent(SpentFolder& folder, const std::string& record_name, const RecordMark& mark) {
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
  // The name comes last and ends in NUL, since a file name may hold spaces and newlines but no
  // NUL. Inode 42, changed at 1700 s and 5 ns, gives "42 1700 5 a.trashinfo" and the NUL.
  entry += record_name;
  entry += '\0';
  return write_all(folder.note.get(), entry.data(), entry.size());
}

// The note goes after the records: if the process dies in between, settle_note can still finish
// from it.
void remove_spent(SpentFolder& folder) {
  for (const auto& [record_name, mark] : folder.records) {
    remove_spent_record(folder.info.get(), folder.files.get(), record_name, mark);
  }
  folder.records.clear();
  if (folder.note.is_open()) {
    folder.note.reset();
    ::unlinkat(folder.info.get(), folder.note_name.c_str(), 0);
  }
}

// Returns the names of the records it removed. When the note cannot be opened, it stays and the
// result is empty.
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
      // `at` is the first byte not yet consumed. If a chunk ends inside an entry, erasing up to
      // `at` keeps that start for the next chunk to complete.
      std::size_t at = 0;
      for (std::size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0', at)) {
        std::string_view entry(pending.data() + at, end - at);
        at = end + 1;
        RecordMark mark;
        if (!take_number(entry, mark.inode) || !take_number(entry, mark.seconds) ||
            !take_number(entry, mark.nanoseconds)) {
          // Nothing after a broken entry is read; removals already made stand.
          malformed = true;
          break;
        }
        std::string record_name(entry);
        if (remove_spent_record(info_fd, files_fd, record_name, mark)) removed.push_back(std::move(record_name));
      }
      pending.erase(0, at);
      // No valid entry exceeds 3 * 21 + 255 + 1 = 319 bytes, so a longer remainder is malformed.
      // Stopping here also bounds the memory a note without NULs can take.
      if (pending.size() > kMaxNoteEntry) malformed = true;
    }
  }
  // The note goes even when malformed or not a regular file, and an unfinished last entry goes
  // with it.
  note.reset();
  ::unlinkat(info_fd, note_name.c_str(), 0);
  return removed;
}

}  // namespace trash_detail

std::string encode_trash_path(std::string_view bytes) { return base::percent_encode(bytes, base::Slashes::kept); }

std::optional<std::string> decode_trash_path(std::string_view text) {
  // A broken escape gives no path, which makes parse_record refuse the record.
  return base::percent_decode(text, base::BadEscapes::refused);
}

std::optional<TrashInfo> parse_trash_info(std::string_view text) {
  return trash_detail::parse_record(text, base::LocalZone());
}

std::string format_trash_info(std::string_view path, std::time_t when) {
  std::string text(trash_detail::kHeader);
  text += "\nPath=";
  text += encode_trash_path(path);
  text += "\nDeletionDate=";
  text += base::format_local_date_time(when);
  text += '\n';
  return text;
}

SpentTrashRecords::SpentTrashRecords() : pending_(std::make_unique<Pending>()) {}
SpentTrashRecords::SpentTrashRecords(SpentTrashRecords&&) noexcept = default;
SpentTrashRecords& SpentTrashRecords::operator=(SpentTrashRecords&& other) noexcept {
  if (this != &other) {
    // The records still held here are removed first; replacing `pending_` alone would forget them
    // and leave their files.
    remove();
    pending_ = std::move(other.pending_);
  }
  return *this;
}
SpentTrashRecords::~SpentTrashRecords() { remove(); }

void SpentTrashRecords::remove() {
  // A moved-from object holds no state, so its destructor has nothing to remove.
  if (!pending_) return;
  for (trash_detail::SpentFolder& folder : pending_->folders) trash_detail::remove_spent(folder);
  pending_->folders.clear();
}

}  // namespace os
