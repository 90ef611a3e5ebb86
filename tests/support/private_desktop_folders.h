#pragma once
/// Points the desktop's XDG folders of this process at folders under `root` (data, config, cache, share and
/// an empty "none" for the system's configuration) and drops what would reach the user's session, so GIO
/// and GTK read only what a test writes there. Call it before anything reads those folders.

#include <cstdlib>
#include <filesystem>

namespace testing_support {

inline void use_private_desktop_folders(const std::filesystem::path& root) {
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "GTK_THEME"}) ::unsetenv(name);
}

}  // namespace testing_support
