/*
 * Makes the folder, then mounts on it as root; an already existing folder is never mounted over,
 * and only a successful mount is undone.
 */
#include "support/scoped_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

ScopedMount::ScopedMount(const std::string& point, const std::string& type, const std::string& options)
    : point_(point) {
  if (::mkdir(point.c_str(), 0755) != 0) return;
  mounted_ = ::geteuid() == 0 && ::mount("plovik-test", point.c_str(), type.c_str(), 0, options.c_str()) == 0;
}

ScopedMount::~ScopedMount() {
  // MNT_DETACH takes the mount away even while something still uses it.
  if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
}

}  // namespace testing_support
