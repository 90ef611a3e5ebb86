/*
 * Answers two questions about block devices: whether the disk behind a device number is removable,
 * and which label belongs to which device path. Both lookups go through `resolved`, so they work
 * on real paths with links followed, and an item that cannot be resolved is left out or answered
 * with false instead of failing the call.
 */
#include "os/block_devices.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string_view>

#include "os/whole_file.h"

namespace os {

namespace {

std::optional<std::string> resolved(const std::string& path) {
  // With a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool attribute_is_one(const std::string& path) {
  // Only the first character counts, so "1" followed by a newline is a yes. An unreadable or empty
  // attribute is a no.
  SysResult<std::string> text = read_file(path, 64);
  return text && !text->empty() && (*text)[0] == '1';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape_udev_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // In "a\x20b" the escape at index 1 gives 2 * 16 + 0 = 32, a space, and the scan goes on at
    // "b". An incomplete or malformed escape is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_digit(name[i + 2]) >= 0 &&
        hex_digit(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(name[i + 2]) * 16 + hex_digit(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace

bool is_removable_block_device(std::uint32_t major, std::uint32_t minor, const std::string& sysfs_root) {
  std::optional<std::string> device =
      resolved(sysfs_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  if (!device) return false;
  std::string disk = *device;
  // A partition's folder sits inside its disk's folder and has a "partition" attribute.
  if (read_file(disk + "/partition", 64)) {
    // Cutting the last component turns ".../block/sdb/sdb1" into ".../block/sdb".
    std::size_t slash = disk.rfind('/');
    if (slash != std::string::npos && slash > 0) disk.erase(slash);
  }
  if (attribute_is_one(disk + "/removable")) return true;
  return disk.find("/usb") != std::string::npos;
}

std::map<std::string, std::string> block_device_labels(const std::string& by_label_folder) {
  std::map<std::string, std::string> labels;
  struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
  };
  std::unique_ptr<DIR, FolderCloser> folder(::opendir(by_label_folder.c_str()));
  if (!folder) return labels;
  while (dirent* entry = ::readdir(folder.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::optional<std::string> device = resolved(by_label_folder + "/" + std::string(name));
    // When two links lead to one device, the one read later replaces the earlier label.
    if (device) labels[*device] = unescape_udev_name(name);
  }
  return labels;
}

}  // namespace os
