#include "config/config.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "os/file_lock.h"
#include "os/files.h"
#include "os/private_folder.h"
#include "os/system_error.h"

namespace config {
namespace {

constexpr const char* kLockFileName = ".config.lock";

std::optional<std::string> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::string(value);
}

// The XDG base: a relative $XDG_CONFIG_HOME is ignored, as the base-directory rules ask. The environment is
// read on every call (not cached), so a changed variable is seen.
std::optional<std::filesystem::path> configuration_base() {
  if (auto xdg = absolute_variable("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg);
  if (auto home = absolute_variable("HOME")) return std::filesystem::path(*home) / ".config";
  if (auto home = os::account_home_folder(); home && home->starts_with('/')) {
    return std::filesystem::path(*home) / ".config";
  }
  return std::nullopt;
}

/// The errors of taking the lock that mean "this folder cannot be written here", which the folder problem
/// reports; a rule of its own, since the one kind table puts EROFS under `other` and ENOSPC beside EMFILE.
bool means_folder_not_writable(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case ENOSPC:
    case EDQUOT:
      return true;
    default:
      return false;
  }
}

}  // namespace

base::Result<Config> Config::create() {
  const auto base = configuration_base();
  if (!base) return base::fail(base::ErrorKind::not_found, "cannot locate user configuration directory");
  return Config((*base / "plovik").string(), (*base / "gtk-3.0" / "bookmarks").string());
}

Config::Config(std::string dir, std::optional<std::string> legacy_bookmarks)
    : dir_(std::move(dir)), legacy_bookmarks_(std::move(legacy_bookmarks)), mutex_(std::make_shared<std::mutex>()) {}

base::Result<ConfigLock> Config::lock() const {
  std::unique_lock<std::mutex> held(*mutex_);
  // A folder that cannot be made is reported by the file operations that follow; the lock keeps the reason
  // for the steps that would otherwise only see a missing file.
  auto made = os::make_private_folders(dir_);
  const std::string lock_path = dir_ + "/" + kLockFileName;
  auto locked = os::lock_file(lock_path);
  if (!locked) {
    if (!means_folder_not_writable(locked.error())) {
      return base::fail(os::system_error(locked.error(), "cannot lock " + lock_path));
    }
    base::Error problem = made ? os::system_error(locked.error(), "cannot write in " + dir_) : std::move(made.error());
    return ConfigLock(std::move(held), os::UniqueFd(), std::move(problem));
  }
  return ConfigLock(std::move(held), std::move(*locked), std::nullopt);
}

ConfigLock::ConfigLock(std::unique_lock<std::mutex> held, os::UniqueFd lock_file,
                       std::optional<base::Error> folder_problem)
    : held_(std::move(held)), folder_problem_(std::move(folder_problem)), lock_file_(std::move(lock_file)) {}

ConfigLock::ConfigLock(ConfigLock&& other) noexcept = default;

ConfigLock::~ConfigLock() = default;

}  // namespace config
