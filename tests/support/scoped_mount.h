#pragma once
/// A RAM file system mounted on a fresh folder for one test (root only), unmounted when the test ends,
/// whatever path the test takes out.

#include <string>

namespace testing_support {

class ScopedMount {
 public:
  /// Mounts a `type` ("tmpfs" or "ramfs") file system with `options` on the new folder `point`. `ok()` tells
  /// whether it worked (it needs root).
  ScopedMount(const std::string& point, const std::string& type, const std::string& options = "size=256m");
  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& path() const { return point_; }

 private:
  std::string point_;
  bool mounted_ = false;
};

}  // namespace testing_support
