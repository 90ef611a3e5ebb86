#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace config {
namespace {

constexpr const char* kLockFileName = ".config.lock";

std::optional<std::string> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::string(found->pw_dir);
}

// The XDG base: a relative $XDG_CONFIG_HOME is ignored, as the base-directory rules ask. The environment is
// read on every call (not cached), so a changed variable is seen.
std::optional<std::filesystem::path> configuration_base() {
  if (auto xdg = absolute_variable("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg);
  if (auto home = absolute_variable("HOME")) return std::filesystem::path(*home) / ".config";
  if (auto home = passwd_home()) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Creates `dir` and its missing ancestors with mode 0700 (less the umask). Failures are left for the file
// operations that follow to report in their own words.
void create_folder(const std::filesystem::path& dir) {
  if (dir.empty() || dir == dir.root_path()) return;
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) return;
  create_folder(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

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
  create_folder(dir_);
  const std::string lock_path = dir_ + "/" + kLockFileName;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    if (means_folder_not_writable(error)) return ConfigLock(std::move(held), -1);
    return base::fail("cannot lock " + lock_path + ": " + error_text(error));
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return base::fail("cannot lock " + lock_path + ": " + error_text(error));
  }
  return ConfigLock(std::move(held), fd);
}

ConfigLock::ConfigLock(std::unique_lock<std::mutex> held, int file_descriptor)
    : held_(std::move(held)), file_descriptor_(file_descriptor) {}

ConfigLock::ConfigLock(ConfigLock&& other) noexcept
    : held_(std::move(other.held_)), file_descriptor_(std::exchange(other.file_descriptor_, -1)) {}

ConfigLock::~ConfigLock() {
  // Closing the only descriptor of the lock file releases the flock; the process lock goes after it.
  if (file_descriptor_ >= 0) ::close(file_descriptor_);
}

}  // namespace config
