#include "store/older_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "os/files.h"
#include "os/system_error.h"
#include "os/whole_file.h"
#include "store/atomic_file.h"

namespace store {
namespace {

// Whether something (a dangling link included) is at `path`; fails on anything but "not there".
base::Result<bool> exists(const std::string& path) {
  auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::no_follow);
  if (status) return true;
  if (status.error() == ENOENT) return false;
  return base::fail(os::system_error(status.error(), path));
}

// The whole file, none when it does not exist.
base::Result<std::optional<std::string>> read_source(const std::string& path) {
  auto bytes = os::read_file(path, os::kAnySize);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == ENOENT) return std::optional<std::string>();
  return base::fail(os::system_error(bytes.error(), "cannot migrate " + path));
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
