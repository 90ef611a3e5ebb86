#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "localfs/local_fs_internal.h"
#include "os/beneath.h"
#include "os/item_changes.h"

namespace localfs::detail {
namespace {

/// `path` without the slashes at its end, "/" kept.
std::string without_final_slashes(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

/// A walk's listings below one root held open. Every folder is opened from the root's descriptor one
/// component at a time with no link followed (`os::open_folder_beneath`), so a folder traded for a link
/// after its parent was listed, anywhere between the root and the folder, is refused and the walk never
/// reads what lies outside its tree. No descriptor is held for a folder still to be listed: a walk's queue
/// may hold more folders than a process may keep open.
/// A file is read from the descriptor of its folder, the one its listing read or, once that has been let
/// go, the folder opened below the root again, by its name with no link followed: the file read is one the
/// folder held as a regular file when it was opened, never an item reached through a link traded in.
class WalkBelow final : public vfs::WalkListings {
 public:
  explicit WalkBelow(std::string root) : root_(std::move(root)) {}

  base::Result<std::vector<vfs::FileMeta>> list_for_walk(const std::string& folder) override {
    std::string system;
    auto fd = open(folder, system);
    if (!fd) return base::fail(fd.error());
    auto listing = list_open_folder_for_walk(fd->get(), folder, system);
    if (listing) keep_folder(system, std::move(*fd));
    return listing;
  }

  base::Result<vfs::NameListing> list_names_for_walk(const std::string& folder, const NameTest& describe) override {
    std::string system;
    auto fd = open(folder, system);
    if (!fd) return base::fail(fd.error());
    auto listing = list_open_folder_names_for_walk(fd->get(), folder, system, describe);
    if (listing) keep_folder(system, std::move(*fd));
    return listing;
  }

  base::Result<std::unique_ptr<vfs::ByteReader>> open_read_for_walk(const std::string& path) override {
    auto system = system_path(path);
    if (!system) return base::fail(system.error());
    const std::size_t slash = system->rfind('/');
    if (slash == std::string::npos || slash + 1 == system->size()) {
      return base::fail(base::ErrorKind::invalid_input, "cannot open " + path + ": it is not inside " + root_);
    }
    const std::string name = system->substr(slash + 1);
    std::string folder_system = slash == 0 ? std::string("/") : system->substr(0, slash);
    std::shared_ptr<os::UniqueFd> folder = kept_folder(folder_system);
    if (!folder) {
      auto opened = open_system(folder_system, path);
      if (!opened) return base::fail(opened.error());
      folder = keep_folder(folder_system, std::move(*opened));
    }
    auto file = os::open_file_to_read_at(folder->get(), name);
    if (!file) {
      // The listing saw a regular file here: a link now, or another kind of item, is one traded in since.
      const int code = file.error() == ELOOP || file.error() == os::kNotRegularFile ? os::kNotSameItem : file.error();
      return base::fail(path_error(code, "cannot open", path));
    }
    return walk_file_reader(std::move(*file), std::move(folder), name);
  }

  base::Result<vfs::UsageListing> list_with_usage(const std::string& folder) override {
    return usage_listing(folder, false);
  }

  base::Result<vfs::UsageListing> list_usage_names(const std::string& folder) override {
    return usage_listing(folder, true);
  }

 private:
  base::Result<vfs::UsageListing> usage_listing(const std::string& folder, bool names_only) {
    std::string system;
    auto fd = open_near(folder, system);
    if (!fd) return base::fail(fd.error());
    auto listing = list_open_folder_usage(fd->get(), folder, system, names_only);
    // Kept for the listings of its subfolders, which a measuring walk asks for soon after.
    if (listing) keep_folder(system, std::move(*fd));
    return listing;
  }

  /// The root's descriptor, opened by the first call (on a listing's thread: a hung mount holds a listing,
  /// which the walk can abandon, never the walk itself).
  base::Result<int> root_fd() {
    std::lock_guard lock(mutex_);
    if (!opened_) {
      opened_ = true;
      auto system = system_path(root_);
      if (!system) {
        root_error_ = system.error();
      } else if (auto fd = os::open_folder(*system)) {
        root_system_ = without_final_slashes(*system);
        root_fd_ = std::move(*fd);
      } else {
        root_error_ = path_error(fd.error(), "cannot read", root_);
      }
    }
    if (root_error_) return base::fail(*root_error_);
    return root_fd_.get();
  }

  base::Result<os::UniqueFd> open(const std::string& folder, std::string& system) {
    auto shown = system_path(folder);
    if (!shown) return base::fail(shown.error());
    system = without_final_slashes(*shown);
    return open_system(system, folder);
  }

  /// As `open`, but from the kept descriptor of the folder's parent when there is one: the last name alone
  /// is looked up there, with no link followed. Every kept descriptor is a folder opened below the root
  /// with no link followed, so the folder reached is one inside the tree: the very subfolder that the
  /// parent's listing found, for one lookup instead of one per name from the root.
  base::Result<os::UniqueFd> open_near(const std::string& folder, std::string& system) {
    auto shown = system_path(folder);
    if (!shown) return base::fail(shown.error());
    system = without_final_slashes(*shown);
    auto top = root_fd();
    if (!top) return base::fail(top.error());
    const std::size_t slash = system.rfind('/');
    if (slash == std::string::npos || system == root_system_) return open_system(system, folder);
    const std::string name = system.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return open_system(system, folder);
    std::shared_ptr<os::UniqueFd> parent = kept_folder(slash == 0 ? std::string("/") : system.substr(0, slash));
    if (!parent) return open_system(system, folder);
    auto fd = os::open_folder_beneath(parent->get(), name);
    if (!fd) {
      // As in `open_system`: a link or no folder at the name now is an item traded in since the listing.
      const int code = fd.error() == ELOOP || fd.error() == ENOTDIR ? os::kNotSameItem : fd.error();
      return base::fail(path_error(code, "cannot read", folder));
    }
    return std::move(*fd);
  }

  /// The folder at the system path `system` (no final slash), shown as `folder` in errors, opened below
  /// the root with no link followed.
  base::Result<os::UniqueFd> open_system(const std::string& system, const std::string& folder) {
    auto top = root_fd();
    if (!top) return base::fail(top.error());
    std::string relative;
    if (system != root_system_) {
      const std::string prefix = root_system_ == "/" ? root_system_ : root_system_ + "/";
      if (!system.starts_with(prefix)) {
        return base::fail(base::ErrorKind::invalid_input, "cannot read " + folder + ": it is not inside " + root_);
      }
      relative = system.substr(prefix.size());
    }
    auto fd = os::open_folder_beneath(*top, relative);
    if (!fd) {
      // Only folders that were listed as folders, not links, are asked for: a link on the way now, or no
      // folder at the end (a link there was one a moment ago), is an item traded in since.
      const int code = fd.error() == ELOOP || fd.error() == ENOTDIR ? os::kNotSameItem : fd.error();
      return base::fail(path_error(code, "cannot read", folder));
    }
    return std::move(*fd);
  }

  /// The descriptor of the folder at `system` when one is kept.
  std::shared_ptr<os::UniqueFd> kept_folder(const std::string& system) {
    std::lock_guard lock(kept_lock_);
    auto found = kept_.find(system);
    return found == kept_.end() ? nullptr : found->second;
  }

  /// Keeps `fd`, the folder at `system`, letting go of the one kept longest once `kKeptFolders` are kept
  /// (a reader still holding it keeps it open until it is done). Answers the descriptor kept.
  std::shared_ptr<os::UniqueFd> keep_folder(const std::string& system, os::UniqueFd fd) {
    auto kept = std::make_shared<os::UniqueFd>(std::move(fd));
    // The descriptor let go is closed after the lock is released, so no other listing waits for the close.
    std::shared_ptr<os::UniqueFd> let_go;
    std::lock_guard lock(kept_lock_);
    auto [place, added] = kept_.try_emplace(system, kept);
    if (!added) return place->second;
    order_.push_back(system);
    if (order_.size() > kKeptFolders) {
      auto oldest = kept_.find(order_.front());
      let_go = std::move(oldest->second);
      kept_.erase(oldest);
      order_.pop_front();
    }
    return kept;
  }

  /// Folders whose descriptors are kept for reading their files: the walk's readers follow close behind
  /// its listings, so the folders listed last are the ones read.
  static constexpr std::size_t kKeptFolders = 64;

  const std::string root_;
  // A plain lock: every listing of every worker takes it twice, for a look-up or an insertion; a read-write
  // lock made those workers wake each other at every folder.
  std::mutex kept_lock_;
  std::unordered_map<std::string, std::shared_ptr<os::UniqueFd>> kept_;
  std::deque<std::string> order_;
  std::mutex mutex_;
  bool opened_ = false;
  std::optional<base::Error> root_error_;
  std::string root_system_;
  os::UniqueFd root_fd_;
};

}  // namespace

std::shared_ptr<vfs::WalkListings> open_walk_below(const std::string& root) {
  return std::make_shared<WalkBelow>(root);
}

}  // namespace localfs::detail
