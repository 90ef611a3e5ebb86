#pragma once
/// The configuration state: where the configuration folder is, where the desktop's own bookmarks file is,
/// and the lock that serialises every read-check-write of "settings.json" and "keymaps.json".

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "os/unique_fd.h"

namespace config {

class ConfigLock;

/// Copies are clones: they name the same folder and share one lock.
class Config {
 public:
  /// Locates the configuration base: $XDG_CONFIG_HOME when it is set and absolute, else $HOME/.config, else
  /// the passwd entry's home joined with ".config". `dir` is the base joined with "plovik",
  /// `legacy_bookmarks` the base joined with "gtk-3.0/bookmarks". Creates nothing on disk. Fails with
  /// "cannot locate user configuration directory" when no base can be found.
  [[nodiscard]] static base::Result<Config> create();

  /// A configuration in a given folder; `legacy_bookmarks` is the desktop bookmarks file to take in on
  /// first creation of the settings, if any.
  Config(std::string dir, std::optional<std::string> legacy_bookmarks);

  const std::string& dir() const { return dir_; }
  const std::optional<std::string>& legacy_bookmarks() const { return legacy_bookmarks_; }
  std::string settings_path() const { return dir_ + "/settings.json"; }
  std::string keymaps_path() const { return dir_ + "/keymaps.json"; }

  /// Takes the configuration lock: the in-process lock shared by every clone, then an exclusive flock on
  /// ".config.lock" in `dir` (creating `dir` with mode 0700 when missing), so that another Plovik process
  /// (another window) saving at the same moment waits as well. Blocks; call it on a blocking worker.
  /// When the lock file cannot be created because the folder cannot be written (EACCES, EPERM, EROFS, ENOENT,
  /// ENOTDIR, ENOSPC, EDQUOT), only the in-process lock is held: no process of this user can replace a file
  /// there either, and the lock carries the reason as its `folder_problem`. Other failures read "cannot lock
  /// <lock file>: <error>".
  [[nodiscard]] base::Result<ConfigLock> lock() const;

 private:
  std::string dir_;
  std::optional<std::string> legacy_bookmarks_;
  std::shared_ptr<std::mutex> mutex_;
};

/// A held configuration lock; released when destroyed.
class ConfigLock {
 public:
  ConfigLock(ConfigLock&& other) noexcept;
  ConfigLock& operator=(ConfigLock&&) = delete;
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
  ~ConfigLock();

  /// Why the configuration folder cannot be used, when the lock found it so: the folder could not be made
  /// ("cannot create <folder>: Not a directory") or nothing can be created in it ("cannot write in <folder>:
  /// Permission denied"). A missing configuration file is explained by this rather than by "reload".
  const std::optional<base::Error>& folder_problem() const { return folder_problem_; }

 private:
  friend class Config;
  ConfigLock(std::unique_lock<std::mutex> held, os::UniqueFd lock_file, std::optional<base::Error> folder_problem);

  std::unique_lock<std::mutex> held_;
  std::optional<base::Error> folder_problem_;
  // The locked file (none when the folder cannot be written). Declared last, so it is closed, releasing
  // the file lock, before the process lock goes.
  os::UniqueFd lock_file_;
};

}  // namespace config
