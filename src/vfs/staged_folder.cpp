#include "vfs/staged_folder.h"

#include <string_view>
#include <utility>

#include "os/beneath.h"
#include "vfs/vfs.h"

namespace vfs {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/' && !path.ends_with("://")) path.remove_suffix(1);
  return path;
}

}  // namespace

base::Result<StagedFolder> StagedFolder::check(Vfs& location, const std::string& typed) {
  auto canonical = location.resolve(typed);
  if (!canonical) return base::fail(std::move(canonical.error()));
  // The window sends a folder with its links resolved where the user chose it: a path that resolves to
  // another one now has a link on it that was traded in since, and the write would land where it leads.
  if (without_trailing_slashes(*canonical) != without_trailing_slashes(typed)) {
    return base::fail(os::replaced_by_link(typed));
  }
  auto looked = location.stat(*canonical);
  if (!looked) return base::fail(std::move(looked.error()));
  if (!looked->is_dir || looked->is_symlink) {
    return base::fail(base::ErrorKind::invalid_input, "Cannot write into " + typed + ": it is not a folder");
  }
  return StagedFolder(typed, std::move(*canonical));
}

base::Status StagedFolder::confirm(Vfs& location) const {
  if (auto now = location.resolve(typed_); now && *now == path_) {
    auto looked = location.stat(path_);
    if (looked && looked->is_dir && !looked->is_symlink) return {};
  }
  ever_traded_ = true;
  return base::fail(base::ErrorKind::other, "Cannot publish into " + typed_ + ": the folder was traded for another item");
}

base::Status remove_staged(Vfs& location, const StagedFolder& folder, const std::string& staged) {
  base::Status removed = location.delete_entry(staged, FolderDelete::only_if_empty);
  // The item was made under a name of its own: a first removal that finds nothing there means the folder's
  // name led elsewhere meanwhile, as much as a confirmation that fails.
  const bool missing = !removed && removed.error().kind == base::ErrorKind::not_found;
  const bool traded = missing || folder.ever_traded() || !folder.confirm(location);
  const auto until = std::chrono::steady_clock::now() + (traded ? kStagedRemovalWindow : std::chrono::milliseconds(0));
  for (int look = 0; look < kStagedRemovalLooks || std::chrono::steady_clock::now() < until; ++look) {
    if (location.exists(staged)) removed = location.delete_entry(staged, FolderDelete::only_if_empty);
  }
  if (!removed && removed.error().kind != base::ErrorKind::not_found) return removed;
  return {};
}

}  // namespace vfs
