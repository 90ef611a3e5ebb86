#include <string_view>

#include "base/unicode.h"
#include "localfs/local_fs_internal.h"
#include "os/file_errors.h"

namespace localfs::detail {

std::string child_path(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += base::to_display_utf8(name);
  return path;
}

base::Error path_error(int code, std::string_view verb, const std::string& path) {
  std::string context(verb);
  context += ' ';
  context += base::excerpt(path);
  return os::file_error(code, context);
}

}  // namespace localfs::detail
