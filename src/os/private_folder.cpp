#include "os/private_folder.h"

#include <cerrno>

#include <sys/stat.h>

#include "os/system_error.h"

namespace os {

base::Status make_private_folders(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return base::fail(base::ErrorKind::invalid_input, "cannot create " + path + ": not an absolute path");
  }
  // Walk down from the top so each missing folder is created by us, with our mode, in order.
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      error = ENOTDIR;
    }
    return base::fail(system_error(error, "cannot create " + prefix));
  }
  return {};
}

}  // namespace os
