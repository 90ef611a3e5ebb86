#include <cerrno>
#include <mutex>
#include <optional>

#include "localfs/local_fs_internal.h"
#include "os/beneath.h"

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
class WalkBelow final : public vfs::WalkListings {
 public:
  explicit WalkBelow(std::string root) : root_(std::move(root)) {}

  base::Result<std::vector<vfs::FileMeta>> list_for_walk(const std::string& folder) override {
    std::string system;
    auto fd = open(folder, system);
    if (!fd) return base::fail(fd.error());
    return list_open_folder_for_walk(fd->get(), folder, system);
  }

  base::Result<vfs::NameListing> list_names_for_walk(const std::string& folder, const NameTest& describe) override {
    std::string system;
    auto fd = open(folder, system);
    if (!fd) return base::fail(fd.error());
    return list_open_folder_names_for_walk(fd->get(), folder, system, describe);
  }

  base::Result<vfs::UsageListing> list_with_usage(const std::string& folder) override {
    std::string system;
    auto fd = open(folder, system);
    if (!fd) return base::fail(fd.error());
    return list_open_folder_usage(fd->get(), folder, system);
  }

 private:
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
    auto top = root_fd();
    if (!top) return base::fail(top.error());
    auto shown = system_path(folder);
    if (!shown) return base::fail(shown.error());
    system = without_final_slashes(*shown);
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

  const std::string root_;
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
