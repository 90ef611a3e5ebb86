// The trash's moves: listing the trashes, an item into its trash and back, the start's settling of what a
// killed process left, and deleting for good. Records are in trash_records.cpp, trash folders in
// trash_volumes.cpp.
#include "os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "base/clock.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/mounts.h"
#include "os/private_folder.h"
#include "os/rename_no_replace.h"
#include "os/temporary_names.h"
#include "os/trash_internal.h"
#include "os/tree_removal.h"
#include "os/whole_file.h"

namespace os {

using namespace trash_detail;

namespace {

using base::LocalZone;

/// The longest stored name whose record name still fits the 255 bytes of a name.
constexpr std::size_t kMaxStoredName = 255 - kRecordSuffix.size();
constexpr int kNumberedNames = 100;
constexpr int kRandomNames = 100;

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

/// A second descriptor of the open `fd`, closed on exec.
SysResult<UniqueFd> duplicate_fd(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return tl::unexpected(errno);
  return UniqueFd(copy);
}

/// Whether anything is at `name`, or it cannot be told.
bool is_taken(int folder_fd, const std::string& name) {
  auto status = stat_at(folder_fd, name, LinkMode::no_follow);
  return status || status.error() != ENOENT;
}

}  // namespace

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

base::Error restore_target_taken(const std::string& target) {
  return base::Error{base::ErrorKind::already_exists,
                     target + ": an item of that name is already there; nothing was overwritten"};
}

base::Status check_restorable(const TrashedItem& item) {
  if (item.restorable && is_entry_name(item.name)) return {};
  const std::string target = joined(item.origin_folder, item.name);
  return base::fail(refusal(target + ": its trash record names a place outside its volume"));
}

base::Result<UniqueFd> open_restore_origin(const TrashedItem& item) {
  auto opened = open_origin(item);
  if (!opened) return base::fail(fail_at(opened.error(), item.origin_folder));
  return std::move(*opened);
}

/// The trash folders and the open folders a `TrashRestore` shares between its items.
struct TrashRestore::Held {
  /// The files/ and info/ folders of a trash folder, open.
  struct OpenTrash {
    UniqueFd files;
    UniqueFd info;
    SpentFolder spent;  ///< its descriptors opened again when the first item is restored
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
  if (auto restorable = check_restorable(item); !restorable) return restorable;
  std::string origin_key = item.topdir;
  origin_key += '\0';
  origin_key += item.origin_folder;
  auto origin = held_->origins.find(origin_key);
  if (origin == held_->origins.end()) {
    auto opened = open_restore_origin(item);
    if (!opened) return base::fail(std::move(opened.error()));
    if (held_->origins.size() >= Held::kKeptOrigins) held_->origins.clear();
    origin = held_->origins.emplace(std::move(origin_key), std::move(*opened)).first;
  }
  return restore_at(item, origin->second.get());
}

base::Status TrashRestore::restore_at(const TrashedItem& item, int origin) {
  return restore_at(item, origin, item.name);
}

base::Status TrashRestore::restore_at(const TrashedItem& item, int origin_fd, const std::string& name) {
  if (auto restorable = check_restorable(item); !restorable) return restorable;
  const std::string target = joined(item.origin_folder, name);
  if (!is_entry_name(name)) return base::fail(refusal(target + ": not a name an item can be restored under"));
  if (stat_at(origin_fd, name, LinkMode::no_follow)) return base::fail(restore_target_taken(target));
  const std::string& stored_name = item.stored_name;
  if (!is_entry_name(stored_name)) return base::fail(fail_at(EINVAL, item.id));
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
  // Unlike a deletion, the record is not hidden first: once the item has left files/ the record names
  // nothing (listings pass it over), so it may go later, in one batch. The note is written before the item
  // moves, so a kill at any point leaves either the item in the trash with its record, or the item back and
  // a noted record that the next start removes.
  SpentFolder& spent = open->second.spent;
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
  auto moved = rename_no_replace_at(files_fd, stored_name, origin_fd, name);
  if (!moved) return base::fail(moved.error() == EEXIST ? restore_target_taken(target) : fail_at(moved.error(), target));
  spent.records.emplace_back(record_name, record_mark(*record));
  return {};
}

SpentTrashRecords TrashRestore::take_spent() {
  SpentTrashRecords taken;
  for (auto& [folder, open] : held_->trashes) {
    if (open.spent.info.is_open()) taken.pending_->folders.push_back(std::exchange(open.spent, SpentFolder{}));
  }
  return taken;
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
