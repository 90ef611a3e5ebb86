/*
 * Swaps a path's build root for the target: with "/.t" and "/d", "/.t/a" gives "/d/a".
 */
#include "vfs/tree_writer.h"

namespace vfs {

std::string published_path(const std::string& path, const std::string& build_root, const std::string& target) {
  if (build_root == target || !path.starts_with(build_root)) return path;
  return target + path.substr(build_root.size());
}

}  // namespace vfs
