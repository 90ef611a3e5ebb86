// The writing end of a copy from another location onto this computer: the target's folder opened once from
// the root following no link, every item below it reached from that descriptor without following a link,
// each folder proven to be the one this copy created, files written under hidden names and published by the
// rename that never replaces.

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <utility>

#include "localfs/local_copy.h"
#include "localfs/local_fs_internal.h"
#include "operations_support/staging.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/temporary_names.h"
#include "os/tree_removal.h"
#include "vfs/descriptor_writer.h"
#include "vfs/slash_paths.h"

namespace localfs::detail {
namespace {

void set_mode_and_time(int fd, std::optional<std::uint32_t> mode, std::optional<std::int64_t> modified) {
  if (mode) (void)os::set_mode_fd(fd, copied_mode(*mode));
  if (modified) {
    const os::Timestamp time = os::timestamp_of_millis(*modified);
    (void)os::set_times_fd(fd, time, time);
  }
}

/// An open folder of the copy, the name of an item in it, and the item's names below the target's folder.
struct Place {
  os::UniqueFd folder;
  std::string name;
  std::string relative;
};

/// One file of the copy in `place`, the folder opened for it: written under a hidden name beside the target
/// when it is the target itself (`alone`), in place inside a hidden tree.
class LocalTreeFile final : public vfs::TreeFile {
 public:
  LocalTreeFile(Place place, bool alone, std::string label)
      : place_(std::move(place)), alone_(alone), label_(std::move(label)) {}

  base::Result<vfs::TransferWriter> create() override {
    written_ = alone_ ? os::temporary_name(operations_support::kTransferPrefix) : place_.name;
    auto fd = os::create_new_file_at(place_.folder.get(), written_, 0600);
    if (!fd) {
      if (fd.error() == EEXIST && !alone_) {
        return base::fail(base::ErrorKind::already_exists, label_ + " already exists");
      }
      return base::fail(os::file_error(fd.error(), "cannot write " + label_));
    }
    auto made = os::stat_fd(fd->get());
    os::UniqueFd duplicate(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
    if (!made || !duplicate.is_open()) {
      const int code = made ? errno : made.error();
      (void)os::remove_at(place_.folder.get(), written_, false);
      return base::fail(os::file_error(code, "cannot write " + label_));
    }
    made_ = *made;
    fd_ = std::move(*fd);
    return vfs::TransferWriter{vfs::descriptor_writer(duplicate.release()), nullptr};
  }

  base::Result<std::uint64_t> stored_size() const override {
    auto status = os::stat_fd(fd_.get());
    if (!status) return base::fail(system_error(status.error()));
    return status->size;
  }

  base::Status commit(std::optional<std::uint32_t> mode, std::optional<std::int64_t> modified) override {
    set_mode_and_time(fd_.get(), mode, modified);
    fd_.reset();
    if (!alone_) return {};
    auto placed = os::rename_no_replace_at(place_.folder.get(), written_, place_.folder.get(), place_.name);
    if (placed) return {};
    if (placed.error() == EEXIST) return base::fail(base::ErrorKind::already_exists, label_ + " already exists");
    return base::fail(os::file_error(placed.error(), "cannot write " + label_));
  }

  base::Status discard() override {
    fd_.reset();
    if (!made_) return {};
    // Only the file this copy created goes, never an item that took its name since.
    auto removed = os::remove_file_if_same(place_.folder.get(), written_, *made_);
    if (!removed && removed.error() != ENOENT && removed.error() != os::kNotSameItem) {
      return base::fail(system_error(removed.error()));
    }
    return {};
  }

 private:
  const Place place_;
  const bool alone_;
  const std::string label_;
  std::string written_;
  os::UniqueFd fd_;
  std::optional<os::FileStatus> made_;
};

/// The target's folder is opened once from the root following no link (a link on its path is refused with
/// `os::replaced_by_link`: the window sends it with its links resolved), and every item below it is reached
/// from that descriptor without following a link, each folder proven to be the one this copy created. A
/// folder of the copy traded for a link, or for another folder, while the copy runs fails the copy; nothing
/// is written through it.
class LocalTreeWriter final : public vfs::TreeWriter {
 public:
  LocalTreeWriter(vfs::TreeWriterRequest request, std::string build_root)
      : request_(std::move(request)), build_root_(std::move(build_root)) {}

  /// Opens the target's folder and proves the target free.
  base::Status open() {
    auto system = os::system_path(request_.target);
    if (!system) return base::fail(system.error());
    auto parts = split_parent(*system);
    if (!parts || parts->first == ".") {
      return base::fail(base::ErrorKind::invalid_input, label_of(request_.target) + " has no folder");
    }
    const std::string& target = request_.target;
    const std::size_t shown_slash = target.rfind('/');
    const std::string shown_folder =
        shown_slash == 0 || shown_slash == std::string::npos ? std::string("/") : target.substr(0, shown_slash);
    auto folder = os::open_destination_folder(parts->first, label_of(shown_folder), "cannot write " + label_of(target));
    if (!folder) return base::fail(std::move(folder.error()));
    folder_ = std::move(*folder);
    name_ = std::move(parts->second);
    auto existing = os::stat_at(folder_.get(), name_, os::LinkMode::no_follow);
    if (existing) return base::fail(taken());
    if (existing.error() != ENOENT) {
      return base::fail(os::file_error(existing.error(), "cannot check " + label_of(target)));
    }
    if (hidden()) hidden_name_ = build_root_.substr(build_root_.rfind('/') + 1);
    return {};
  }

  const std::string& build_root() const override { return build_root_; }

  base::Status create_folder(const std::string& path) override {
    auto place = locate(path);
    if (!place) return base::fail(place.error());
    if (auto made = os::create_folder_at(place->folder.get(), place->name, 0700); !made) {
      return base::fail(os::file_error(made.error(), "cannot create " + label(path)));
    }
    auto status = os::stat_at(place->folder.get(), place->name, os::LinkMode::no_follow);
    if (!status) return base::fail(os::file_error(status.error(), "cannot create " + label(path)));
    folders_.insert_or_assign(place->relative, *status);
    note_root(path, *status);
    return {};
  }

  base::Status create_link(const std::string& text, const std::string& path) override {
    auto place = locate(path);
    if (!place) return base::fail(place.error());
    if (auto made = os::create_symlink_at(text, place->folder.get(), place->name); !made) {
      return base::fail(os::file_error(made.error(), "cannot create " + label(path)));
    }
    if (auto status = os::stat_at(place->folder.get(), place->name, os::LinkMode::no_follow)) note_root(path, *status);
    return {};
  }

  base::Result<std::unique_ptr<vfs::TreeFile>> prepare_file(const std::string& path) override {
    // The folder is opened and proven here, on the walk's thread, which alone changes the record of the
    // folders created; the file reaches the folder by this descriptor wherever it is written.
    auto place = locate(path);
    if (!place) return base::fail(place.error());
    return std::unique_ptr<vfs::TreeFile>(
        std::make_unique<LocalTreeFile>(std::move(*place), path == request_.target, label(path)));
  }

  base::Status finish_folder(const std::string& path, std::optional<std::uint32_t> mode,
                             std::optional<std::int64_t> modified) override {
    auto folder = open_created(relative_of(path));
    if (!folder) return base::fail(folder.error());
    set_mode_and_time(folder->get(), mode, modified);
    return {};
  }

  base::Status remove_output(const std::string& path) override {
    // Only what this copy created is removed, never an item that took the name since; links are removed,
    // never followed.
    if (path != build_root_ || !root_made_ || !folder_.is_open()) return {};
    auto removed = os::remove_tree_if_same(folder_.get(), hidden() ? hidden_name_ : name_, *root_made_, true);
    if (!removed && removed.error() != ENOENT && removed.error() != os::kNotSameItem) {
      return base::fail(system_error(removed.error()));
    }
    return {};
  }

  base::Status publish() override {
    // Every folder written must still be the one created: a folder traded meanwhile is not published.
    for (const auto& [relative, status] : folders_) {
      if (auto folder = open_created(relative); !folder) return base::fail(folder.error());
    }
    auto placed = os::rename_no_replace_at(folder_.get(), hidden_name_, folder_.get(), name_);
    if (placed) return {};
    if (placed.error() == EEXIST) return base::fail(taken());
    return base::fail(os::file_error(placed.error(), "cannot write " + label_of(request_.target)));
  }

 private:
  bool hidden() const { return build_root_ != request_.target; }

  std::string label_of(const std::string& path) const { return request_.label_prefix + path; }
  /// How messages name `path`: by the path it has once published.
  std::string label(const std::string& path) const {
    return label_of(vfs::published_path(path, build_root_, request_.target));
  }
  base::Error taken() const { return {base::ErrorKind::already_exists, label_of(request_.target) + " already exists"}; }

  /// The names of `path` below the target's folder: the root's own name (the target, or the hidden name),
  /// then the names the target's join added.
  std::string relative_of(const std::string& path) const {
    const std::string root_name = hidden() ? hidden_name_ : name_;
    if (path == build_root_) return root_name;
    return root_name + "/" + path.substr(build_root_.size() + (build_root_.ends_with('/') ? 0 : 1));
  }

  base::Error swapped(const std::string& relative) const {
    const std::string root_name = hidden() ? hidden_name_ : name_;
    const std::string below = relative.size() > root_name.size() ? relative.substr(root_name.size()) : "";
    return os::file_error(os::kNotSameItem, "cannot write " + label_of(request_.target + below));
  }

  /// The created folder `relative` opened without following a link, proven to be the one created.
  base::Result<os::UniqueFd> open_created(const std::string& relative) const {
    auto folder = os::open_folder_beneath(folder_.get(), relative);
    if (!folder) {
      if (folder.error() == ELOOP || folder.error() == ENOTDIR || folder.error() == ENOENT) {
        return base::fail(swapped(relative));
      }
      return base::fail(os::file_error(folder.error(), "cannot write " + label_of(request_.target)));
    }
    auto status = os::stat_fd(folder->get());
    auto created = folders_.find(relative);
    if (!status || created == folders_.end() || !os::same_item(*status, created->second)) {
      return base::fail(swapped(relative));
    }
    return std::move(*folder);
  }

  /// The folder that holds `path`, opened and proven, and the item's name.
  base::Result<Place> locate(const std::string& path) const {
    const std::string relative = relative_of(path);
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) {
      auto top = os::UniqueFd(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
      if (!top.is_open()) return base::fail(os::file_error(errno, "cannot write " + label(path)));
      return Place{std::move(top), relative, relative};
    }
    auto folder = open_created(relative.substr(0, slash));
    if (!folder) return base::fail(folder.error());
    return Place{std::move(*folder), relative.substr(slash + 1), relative};
  }

  void note_root(const std::string& path, const os::FileStatus& status) {
    if (path == build_root_) root_made_ = status;
  }

  const vfs::TreeWriterRequest request_;
  const std::string build_root_;
  os::UniqueFd folder_;
  std::string name_;
  std::string hidden_name_;
  std::map<std::string, os::FileStatus> folders_;
  std::optional<os::FileStatus> root_made_;
};

}  // namespace

base::Result<std::unique_ptr<vfs::TreeWriter>> open_tree_writer(const vfs::Vfs& location,
                                                                const vfs::TreeWriterRequest& request) {
  std::string build_root = request.target;
  if (request.hidden_name) {
    auto folder = vfs::parent_of(request.target);
    auto name = location.file_name(request.target);
    if (!folder || !name) {
      return base::fail(base::ErrorKind::invalid_input, request.label_prefix + request.target + " has no folder");
    }
    auto hidden = location.join(*folder, *request.hidden_name);
    if (!hidden) return base::fail(hidden.error());
    build_root = std::move(*hidden);
  }
  auto writer = std::make_unique<LocalTreeWriter>(request, std::move(build_root));
  if (auto opened = writer->open(); !opened) return base::fail(std::move(opened.error()));
  return std::unique_ptr<vfs::TreeWriter>(std::move(writer));
}

}  // namespace localfs::detail
