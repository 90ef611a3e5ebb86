#pragma once
/// A location wrapper for tests and benchmarks that counts, per location text, the calls that take that text,
/// and passes every call on unchanged. Put around the router it shows how often a run asks its locations
/// about each text: every router call parses the texts it takes, so the counts are the parses a run asks for
/// through its locations, held to account from outside with nothing in the program changed.
///
/// Every text a call takes counts once: both ends of a rename, copy or move, each path of a list, the folder
/// of `join` and `free_name`, the item of a listed entry or a restore record. Calls that take no text (`home`,
/// `places`, `volumes`) count nothing. `open_walk` is passed on too (the base leaves it out), so a walk lists
/// through the inner location's own walk listings as it would without the wrapper: their listings take no
/// text through the location interface and are not counted; the walk's root is.
///
/// Not seen: what the inner location parses inside one call (the router may parse a text twice in one call,
/// or resolve the backends of a copy between them once and hand them to the engine), and every parse that
/// does not go through a location at all (a caller's own `location::` functions).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vfs/forwarding_fs.h"

namespace testing_support {

class TextCountingFs final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;

  /// The calls that took each text since the last `take`; the counts start anew.
  std::map<std::string, int> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(counts_, {});
  }

  // --- calls the base passes on without asking `admit`, or with one text of several

  vfs::Capabilities capabilities(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::capabilities(path);
  }
  bool path_is_known(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::path_is_known(path);
  }
  vfs::TrashOutcome trash_recoverable_many(const std::vector<std::string>& paths) override {
    note_after_first(paths);
    return vfs::ForwardingFs::trash_recoverable_many(paths);
  }
  vfs::TrashOutcome trash_listed_many(const std::vector<vfs::FileMeta>& listed) override {
    for (std::size_t index = 1; index < listed.size(); ++index) note(listed[index].path);
    return vfs::ForwardingFs::trash_listed_many(listed);
  }
  std::vector<base::Status> restore_trashed_many(const std::vector<vfs::TrashRecovery>& records) override {
    for (const vfs::TrashRecovery& record : records) note(record.path);
    return inner()->restore_trashed_many(records);
  }
  std::shared_ptr<vfs::WalkListings> open_walk(const std::string& root) override {
    note(root);
    return inner()->open_walk(root);
  }
  vfs::LocationLimits limits(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::limits(path);
  }
  bool skip_in_walks(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::skip_in_walks(path);
  }
  std::optional<std::string> folder_identity(const vfs::FileMeta& folder) const override {
    note(folder.path);
    return vfs::ForwardingFs::folder_identity(folder);
  }
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override {
    note(folder);
    return vfs::ForwardingFs::join(folder, name);
  }
  base::Result<std::string> file_name(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::file_name(path);
  }
  std::string display_name(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::display_name(path);
  }
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::breadcrumbs(path);
  }
  std::optional<std::string> breadcrumb_parent(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::breadcrumb_parent(path);
  }
  bool is_same_or_inside(const std::string& path, const std::string& container) const override {
    note(path);
    note(container);
    return vfs::ForwardingFs::is_same_or_inside(path, container);
  }
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override {
    if (template_path) note(*template_path);
    return vfs::ForwardingFs::create_file(path, template_path);
  }
  base::Status create_symlink(const std::string& target, const std::string& path) override {
    note(target);
    return vfs::ForwardingFs::create_symlink(target, path);
  }
  base::Status rename(const std::string& from, const std::string& to) override {
    note(to);
    return vfs::ForwardingFs::rename(from, to);
  }
  base::Status rename_listed(const vfs::FileMeta& listed, const std::string& to) override {
    note(to);
    return vfs::ForwardingFs::rename_listed(listed, to);
  }
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override {
    note(to);
    return vfs::ForwardingFs::copy_within(from, to, control);
  }
  base::Status copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                            vfs::LossPolicy loss) override {
    note(to);
    return vfs::ForwardingFs::copy_entries(from, to, control, loss);
  }
  bool copies_across(const std::string& from, const std::string& to) const override {
    note(from);
    note(to);
    return vfs::ForwardingFs::copies_across(from, to);
  }
  base::Status copy_recorded(const std::string& from, const std::string& to,
                             const std::vector<vfs::SourceSnapshot>& record, vfs::OperationControl& control,
                             vfs::LossPolicy loss) override {
    note(to);
    return vfs::ForwardingFs::copy_recorded(from, to, record, control, loss);
  }
  base::Status copy_entries_below(const std::string& from, const std::string& to, const std::string& source_folder,
                                  const std::string& destination_folder, vfs::OperationControl& control,
                                  vfs::LossPolicy loss) override {
    note(to);
    note(source_folder);
    note(destination_folder);
    return vfs::ForwardingFs::copy_entries_below(from, to, source_folder, destination_folder, control, loss);
  }
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override {
    note(to);
    return vfs::ForwardingFs::move_within(from, to, control);
  }
  bool can_create_symlinks(const std::string& path) const override {
    note(path);
    return vfs::ForwardingFs::can_create_symlinks(path);
  }
  base::Status save_replace(const std::string& replacement, const std::string& target) override {
    note(replacement);
    return vfs::ForwardingFs::save_replace(replacement, target);
  }
  base::Status trash(const std::vector<std::string>& paths) override {
    note_after_first(paths);
    return vfs::ForwardingFs::trash(paths);
  }
  base::Status restore_from_trash(const std::vector<std::string>& paths) override {
    note_after_first(paths);
    return vfs::ForwardingFs::restore_from_trash(paths);
  }
  base::Status restore_from_trash_with(const std::vector<std::string>& paths, vfs::TakenName taken) override {
    // Without a choice the base calls `restore_from_trash`, which counts the rest itself.
    if (taken != vfs::TakenName::refuse) note_after_first(paths);
    return vfs::ForwardingFs::restore_from_trash_with(paths, taken);
  }
  void watch_folders(const std::vector<std::string>& folders) override {
    for (const std::string& folder : folders) note(folder);
    vfs::ForwardingFs::watch_folders(folders);
  }
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override {
    note(folder);
    return vfs::ForwardingFs::take_changes(folder);
  }
  void clear_changes(const std::string& folder) override {
    note(folder);
    vfs::ForwardingFs::clear_changes(folder);
  }

 protected:
  /// Every call that may block passes here with its first text (or "" when it takes none) before it is
  /// passed on.
  base::Status admit(std::string_view /*operation*/, const std::string& path) const override {
    if (!path.empty()) note(path);
    return {};
  }

 private:
  void note(const std::string& text) const {
    std::lock_guard lock(mutex_);
    ++counts_[text];
  }
  void note_after_first(const std::vector<std::string>& texts) const {
    for (std::size_t index = 1; index < texts.size(); ++index) note(texts[index]);
  }

  mutable std::mutex mutex_;
  mutable std::map<std::string, int> counts_;
};

}  // namespace testing_support
