#include "store/older_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/atomic_file.h"

namespace store {
namespace {

// Whether something (a dangling link included) is at `path`; fails on anything but "not there".
base::Result<bool> exists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return base::fail(path + ": " + std::strerror(errno));
}

// The whole file, none when it does not exist.
base::Result<std::optional<std::string>> read_source(const std::string& path) {
  auto failure = [&](int error) { return base::fail("cannot migrate " + path + ": " + std::strerror(error)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failure(errno);
  }
  std::string bytes;
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else {
    char buffer[64 * 1024];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (error != 0) return failure(error);
  return std::optional<std::string>(std::move(bytes));
}

bool same_path(const std::string& a, const std::string& b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

}  // namespace

base::Status copy_older_data_files(const std::string& data_folder, const OlderFolders& older) {
  struct Entry {
    const std::string& folder;
    const char* name;
  };
  const Entry entries[] = {{older.config, "bookmarks.json"}, {older.data, "jumps.json"}, {older.data, "db.zo"}};
  for (const Entry& entry : entries) {
    const std::string source = entry.folder + "/" + entry.name;
    const std::string target = data_folder + "/" + entry.name;
    if (std::strcmp(entry.name, "bookmarks.json") == 0) {
      // The bookmarks were already taken into the settings once; a deleted copy must not come back.
      auto taken = exists(data_folder + "/bookmarks.json.migrated");
      if (!taken) return base::fail(taken.error());
      if (*taken) continue;
    }
    if (same_path(source, target)) continue;
    auto present = exists(target);
    if (!present) return base::fail(present.error());
    if (*present) continue;
    auto bytes = read_source(source);
    if (!bytes) return base::fail(bytes.error());
    if (!*bytes) continue;
    if (auto written = write_atomic(target, **bytes, WriteMode::create_if_absent); !written) return written;
  }
  return {};
}

}  // namespace store
