// Batch renames on this computer's disk: every item resolved from its folder's descriptor and moved only
// while its name still leads to the identity it was listed with, the plan journaled in the data folder.

#include <map>
#include <optional>
#include <utility>

#include "batch/apply_internal.h"
#include "batch/preview.h"
#include "location/location.h"
#include "operations_support/snapshot.h"
#include "os/file_errors.h"
#include "os/file_identity.h"
#include "os/files.h"
#include "os/rename_no_replace.h"
#include "os/system_path.h"

namespace batch::detail {
namespace {

/// A path on this computer split into its folder and its last name.
struct SplitPath {
  std::string folder;
  std::string name;
};

base::Result<SplitPath> split_local(const std::string& location) {
  std::optional<std::string_view> path = location::local_path_of(location);
  if (!path || !location::is_absolute_local_path(*path)) {
    return base::fail(base::ErrorKind::invalid_input,
                      "\"" + location + "\" is not an absolute path on this computer");
  }
  auto checked = os::system_path(std::string(*path));
  if (!checked) return base::fail(std::move(checked.error()));
  const std::size_t slash = checked->rfind('/');
  if (*checked == "/" || slash == std::string::npos) return base::fail(std::string(kCannotRenameRoot));
  return SplitPath{slash == 0 ? "/" : checked->substr(0, slash), checked->substr(slash + 1)};
}

class LocalMoves final : public ItemMoves {
 public:
  explicit LocalMoves(std::string journal_folder) : journal_folder_(std::move(journal_folder)) {}

  base::Status prepare(const std::vector<PlannedItem>& items) override {
    items_ = &items;
    entries_.resize(items.size());
    folder_of_.resize(items.size());
    std::map<std::string, std::size_t> opened;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const PlannedItem& item = items[i];
      if (!item.changed) continue;
      auto source = split_local(item.at(Slot::source));
      if (!source) return base::fail(std::move(source.error()));
      auto target = split_local(item.at(Slot::target));
      if (!target) return base::fail(std::move(target.error()));
      if (target->folder != source->folder) {
        return base::fail(base::ErrorKind::invalid_input,
                          item.at(Slot::target) + std::string(kNotInOneFolder) + item.at(Slot::source));
      }
      auto [place, inserted] = opened.try_emplace(source->folder, folders_.size());
      if (inserted) {
        // Opened once: every later step of this plan acts in this folder, whatever its path leads to then.
        auto folder = open_folder(source->folder);
        if (!folder) return base::fail(os::file_error(folder.error(), rename_context(item, Slot::source, Slot::target)));
        folders_.push_back(std::move(*folder));
      }
      folder_of_[i] = place->second;
      const Folder& folder = folders_[place->second];
      auto status = os::stat_at(folder.fd.get(), source->name, os::LinkMode::no_follow);
      if (!status) return base::fail(os::file_error(status.error(), rename_context(item, Slot::source, Slot::target)));
      if (!item.pair->identity || os::file_identity(*status) != *item.pair->identity) {
        return base::fail(operations_support::change_message(item.at(Slot::source)));
      }
      entries_[i] = JournalEntry{source->folder, folder.device, folder.inode, source->name, item.temporary_name,
                                 target->name, status->device(), status->inode};
    }
    Journal journal{JournalStage::aside, {}};
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].changed) journal.entries.push_back(entries_[i]);
    }
    if (journal.entries.empty()) return {};
    auto file = JournalFile::create(journal_folder_, journal);
    if (!file) return base::fail(std::move(file.error()));
    journal_.emplace(std::move(*file));
    return {};
  }

  base::Status move(std::size_t index, Slot from, Slot to) override {
    const PlannedItem& item = (*items_)[index];
    return move_entry(folders_[folder_of_[index]].fd.get(), entries_[index], from, to, item.at(from), item.at(to));
  }

  void reached(JournalStage stage) override {
    // A stage that cannot be written leaves the one before it: the next start then moves every item back,
    // which is as whole an outcome as moving them forward.
    if (journal_) (void)journal_->record(stage);
  }

  void ended(bool some_item_hidden) override {
    // An item left under its temporary name keeps the journal for the next start to bring it back.
    if (journal_ && !some_item_hidden) journal_->remove();
  }

 private:
  struct Folder {
    os::UniqueFd fd;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

  static os::SysResult<Folder> open_folder(const std::string& path) {
    auto fd = os::open_folder(path);
    if (!fd) return tl::unexpected(fd.error());
    auto status = os::stat_fd(fd->get());
    if (!status) return tl::unexpected(status.error());
    return Folder{std::move(*fd), status->device(), status->inode};
  }

  static std::string rename_context(const PlannedItem& item, Slot from, Slot to) {
    return "cannot rename " + item.at(from) + " to " + item.at(to);
  }

  std::string journal_folder_;
  const std::vector<PlannedItem>* items_ = nullptr;
  std::vector<JournalEntry> entries_;    ///< by item; empty for an unchanged one
  std::vector<std::size_t> folder_of_;  ///< by item: its index in `folders_`
  std::vector<Folder> folders_;
  std::optional<JournalFile> journal_;
};

}  // namespace

const std::string& name_in(const JournalEntry& entry, Slot slot) {
  switch (slot) {
    case Slot::source:
      return entry.old_name;
    case Slot::temporary:
      return entry.temporary_name;
    case Slot::target:
      break;
  }
  return entry.new_name;
}

base::Status move_entry(int folder_fd, const JournalEntry& entry, Slot from, Slot to,
                        const std::string& from_location, const std::string& to_location) {
  auto status = os::stat_at(folder_fd, name_in(entry, from), os::LinkMode::no_follow);
  if (!status) return base::fail(os::file_error(status.error(), "cannot rename " + from_location + " to " + to_location));
  if (status->device() != entry.device || status->inode != entry.inode) {
    return base::fail(operations_support::change_message(from_location));
  }
  if (auto renamed = os::rename_no_replace_at(folder_fd, name_in(entry, from), folder_fd, name_in(entry, to));
      !renamed) {
    return base::fail(os::file_error(renamed.error(), "cannot rename " + from_location + " to " + to_location));
  }
  return {};
}

std::unique_ptr<ItemMoves> local_moves(std::string journal_folder) {
  return std::make_unique<LocalMoves>(std::move(journal_folder));
}

bool is_local_plan(const std::vector<RenamePair>& plan) {
  for (const RenamePair& pair : plan) {
    if (!location::local_path_of(pair.source) || !location::local_path_of(pair.target)) return false;
  }
  return true;
}

}  // namespace batch::detail
