#include "batch/recovery.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "batch/apply_internal.h"
#include "batch/journal.h"
#include "os/files.h"
#include "os/temporary_names.h"
#include "os/unix_socket.h"
#include "os/whole_file.h"

namespace batch {
namespace {

using detail::Slot;

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

/// "1 item is under its old name", "3 items are under their new names".
std::string placed_text(std::size_t count, std::string_view which) {
  return count == 1 ? "1 item is under its " + std::string(which) + " name"
                    : std::to_string(count) + " items are under their " + std::string(which) + " names";
}

/// The journals in `folder` whose writer is gone, by name. This process applies no plan before its
/// recovery has run, so a journal that carries its own (reused) process id is left over too.
std::vector<std::string> unfinished_journals(const std::string& folder, JournalRecovery& report) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.ends_with(".json")) continue;
    auto owner = os::temporary_name_owner(name, kJournalPrefix);
    if (!owner || (*owner != os::process_id() && os::process_is_running(*owner))) continue;
    names.push_back(name);
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    report.problems.push_back("cannot read the rename journals in " + folder + ": " + error.message());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// The folders of one journal, each opened once and kept only while it is the folder the apply opened.
class JournalFolders {
 public:
  explicit JournalFolders(JournalRecovery& report) : report_(report) {}

  std::optional<int> open(const JournalEntry& entry) {
    auto [place, inserted] = folders_.try_emplace(entry.folder);
    if (inserted) {
      auto fd = os::open_folder(entry.folder);
      std::optional<os::FileStatus> status;
      if (fd) {
        if (auto read = os::stat_fd(fd->get())) status = *read;
      }
      if (!status) {
        report_.problems.push_back("The folder " + entry.folder +
                                   " of an interrupted batch rename cannot be opened; its items were left alone");
      } else if (status->device() != entry.folder_device || status->inode != entry.folder_inode) {
        report_.problems.push_back("The folder " + entry.folder +
                                   " is no longer the one an interrupted batch rename worked in; its items were "
                                   "left alone");
      } else {
        place->second = std::move(*fd);
      }
    }
    if (!place->second) return std::nullopt;
    return place->second->get();
  }

 private:
  JournalRecovery& report_;
  std::map<std::string, std::optional<os::UniqueFd>> folders_;
};

/// Where the item of `entry` is now: the first of its names that leads to its identity. The old name comes
/// before the new one, so of two hard links to one file that exchange names neither is taken for the other.
std::optional<Slot> locate(int folder_fd, const JournalEntry& entry) {
  for (Slot slot : {Slot::temporary, Slot::source, Slot::target}) {
    auto status = os::stat_at(folder_fd, detail::name_in(entry, slot), os::LinkMode::no_follow);
    if (status && status->device() == entry.device && status->inode == entry.inode) return slot;
  }
  return std::nullopt;
}

void recover(JournalFile& file, JournalRecovery& report) {
  const std::vector<JournalEntry>& entries = file.journal().entries;
  if (entries.empty()) {
    file.remove();
    return;
  }
  JournalFolders folders(report);
  std::vector<std::optional<int>> folder_of(entries.size());
  std::vector<std::optional<Slot>> where(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    folder_of[i] = folders.open(entries[i]);
    if (!folder_of[i]) continue;
    where[i] = locate(*folder_of[i], entries[i]);
    if (!where[i]) {
      report.problems.push_back(joined(entries[i].folder, entries[i].old_name) + " (to be renamed " +
                                entries[i].new_name +
                                ") is under none of its names any more; it was left alone");
    }
  }
  auto location = [&](std::size_t i, Slot slot) { return joined(entries[i].folder, detail::name_in(entries[i], slot)); };
  auto move = [&](std::size_t i, Slot to) {
    auto moved = detail::move_entry(*folder_of[i], entries[i], *where[i], to, location(i, *where[i]), location(i, to));
    if (moved) where[i] = to;
    return moved;
  };

  bool forward = file.journal().stage == JournalStage::forward &&
                 std::none_of(where.begin(), where.end(), [](const auto& slot) { return slot == Slot::source; });
  for (std::size_t i = 0; forward && i < entries.size(); ++i) {
    if (where[i] == Slot::temporary && !move(i, Slot::target)) forward = false;
  }
  if (!forward) {
    // As the apply's own rollback: items under new names step aside first, so every old name is free.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (where[i] != Slot::target) continue;
      if (auto moved = move(i, Slot::temporary); !moved) report.problems.push_back(std::move(moved.error().message));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (where[i] != Slot::temporary) continue;
      if (auto moved = move(i, Slot::source); !moved) report.problems.push_back(std::move(moved.error().message));
    }
  }

  std::size_t placed = 0;
  std::vector<JournalEntry> hidden;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (where[i] == Slot::temporary) {
      hidden.push_back(entries[i]);
      report.problems.push_back(location(i, Slot::temporary) + " is still the item first named " +
                                entries[i].old_name + "; the next start tries again");
    } else if (where[i] == (forward ? Slot::target : Slot::source)) {
      ++placed;
    }
  }
  (forward ? report.moved_ahead : report.moved_back) += placed;
  report.summaries.push_back("An interrupted batch rename in " + entries.front().folder +
                             (forward ? " was finished: " + placed_text(placed, "new")
                                      : " was rolled back: " + placed_text(placed, "old")));
  if (hidden.empty()) {
    file.remove();
  } else if (auto kept = file.keep(std::move(hidden)); !kept) {
    report.problems.push_back(std::move(kept.error().message));
  }
}

}  // namespace

JournalRecovery recover_rename_journals(const std::string& journal_folder) {
  JournalRecovery report;
  // A writer killed while it rewrote a journal leaves the journal whole and its temporary beside it.
  os::remove_abandoned_temporaries(journal_folder);
  for (const std::string& name : unfinished_journals(journal_folder, report)) {
    auto file = JournalFile::claim(journal_folder, name);
    if (!file) {
      // Another start that took the journal first recovers it.
      if (file.error().kind != base::ErrorKind::not_found) report.problems.push_back(std::move(file.error().message));
      continue;
    }
    ++report.journals;
    recover(*file, report);
  }
  return report;
}

}  // namespace batch
