/*
 * Builds and splits shown paths, opens the folder a new item goes into, and words the error of a
 * failed write. A link met on the way to that folder becomes `kFolderBehindLink`, which
 * `path_error` turns into a refusal naming the folder.
 */
#include <cerrno>
#include <string_view>

#include "base/unicode.h"
#include "localfs/local_copy.h"
#include "localfs/local_fs_internal.h"
#include "os/beneath.h"
#include "os/file_errors.h"

namespace localfs::detail {

std::string child_path(const std::string& folder, const std::string& name) {
  std::string path = folder;
  // The slash is added only where it is missing, so "/" and "a" give "/a", not "//a".
  if (path.empty() || path.back() != '/') path += '/';
  path += base::to_display_utf8(name);
  return path;
}

std::string shown_parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

os::SysResult<std::pair<os::UniqueFd, std::string>> open_target_parent(const std::string& system) {
  auto parts = split_parent(system);
  // "." and ".." name folders that already exist, so neither can be a new item's name.
  if (!parts || parts->second == "." || parts->second == "..") return tl::unexpected(EINVAL);
  auto folder = os::open_folder_from_root(parts->first);
  if (!folder) return tl::unexpected(folder.error() == ELOOP ? kFolderBehindLink : folder.error());
  return std::pair{std::move(*folder), std::move(parts->second)};
}

base::Error path_error(int code, std::string_view verb, const std::string& path) {
  if (code == kFolderBehindLink) return os::replaced_by_link(shown_parent(path));
  std::string context(verb);
  context += ' ';
  context += base::excerpt(path);
  return os::file_error(code, context);
}

}  // namespace localfs::detail
