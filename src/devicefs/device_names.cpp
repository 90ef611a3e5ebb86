/*
 * Turns the parsing names of portable-device items into percent-encoded inner paths, and those
 * paths back into names and trails for display. Items pass through device_entry_from_item, which
 * fills the map behind DeviceNames; trail and device_display_name ask that map first and otherwise
 * cut the decoded path at its backslashes. The functions outside the class reach the map only
 * through record and lookup, which take its lock.
 */
#include "devicefs/device_names.h"

#include <algorithm>
#include <utility>

#include "location/location.h"
#include "vfs/names.h"
#include "vfs/recycle_bin_fs.h"

namespace devicefs {
namespace {

// Text without a backslash comes back whole. The view points into the argument, so callers copy it
// into a string before the decoded text goes away.
std::string_view after_last_backslash(std::string_view text) {
  const std::size_t cut = text.rfind('\\');
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

}  // namespace

void DeviceNames::record(std::string inner_path, Entry entry) {
  auto guard = lock_.lock();
  entries_.insert_or_assign(std::move(inner_path), std::move(entry));
}

std::optional<DeviceNames::Entry> DeviceNames::lookup(std::string_view inner_path) const {
  auto guard = lock_.lock();
  if (guard.poisoned()) return std::nullopt;
  const auto found = entries_.find(inner_path);
  if (found == entries_.end()) return std::nullopt;
  // Answers a copy, because a later record may replace the entry once the lock is released.
  return found->second;
}

std::vector<vfs::Crumb> DeviceNames::trail(std::string_view inner_path) const {
  std::vector<vfs::Crumb> crumbs;
  auto guard = lock_.lock();
  if (guard.poisoned()) return crumbs;
  std::string level(inner_path);
  // The bound also ends the climb when recorded parents form a loop.
  while (crumbs.size() < kMaxTrailLevels) {
    if (const auto found = entries_.find(level); found != entries_.end()) {
      crumbs.push_back(vfs::Crumb{found->second.name, level});
      if (!found->second.parent) break;
      level = *found->second.parent;
      continue;
    }
    // An unknown level that decodes to A\B\C gives the crumb C and goes on at A%5CB, for which the
    // map is asked again. An unknown level without a backslash ends the climb and gets no crumb.
    const auto decoded = location::parse_device_location(level);
    if (!decoded) break;
    const std::size_t cut = decoded->rfind('\\');
    if (cut == std::string::npos) break;
    crumbs.push_back(vfs::Crumb{decoded->substr(cut + 1), level});
    level = encode_device_name(std::string_view(*decoded).substr(0, cut));
  }
  std::reverse(crumbs.begin(), crumbs.end());
  return crumbs;
}

std::string encode_device_name(std::string_view parsing_name) { return vfs::percent_encode(parsing_name); }

std::string device_display_name(const DeviceNames& names, std::string_view inner_path) {
  if (auto entry = names.lookup(inner_path)) return std::move(entry->name);
  if (const auto decoded = location::parse_device_location(inner_path)) {
    return std::string(after_last_backslash(*decoded));
  }
  return std::string(after_last_backslash(inner_path));
}

base::Result<std::string> device_file_name(const DeviceNames& names, std::string_view inner_path) {
  // Only a check: device_display_name would also answer a path that does not decode, with the tail
  // of its raw text.
  if (auto decoded = location::parse_device_location(inner_path); !decoded) return base::fail(decoded.error());
  return device_display_name(names, inner_path);
}

base::Result<std::string> device_join(std::string_view inner_folder, std::string_view name) {
  if (auto checked = vfs::check_windows_name(name); !checked) return base::fail(checked.error());
  auto decoded = location::parse_device_location(inner_folder);
  if (!decoded) return base::fail(decoded.error());
  // The separator is encoded too: folder A\B and name C give A%5CB%5CC, the same key that
  // recording the item A\B\C uses.
  return encode_device_name(*decoded + "\\" + std::string(name));
}

vfs::FileMeta device_entry_from_item(DeviceNames& names, os::ShellItemInfo item, std::optional<std::string> parent) {
  vfs::FileMeta meta;
  meta.path = encode_device_name(item.parsing_name);
  meta.is_dir = item.is_dir;
  meta.hidden = item.hidden;
  meta.size = item.size;
  meta.modified = item.modified;
  // Copies the name into the map, so it must come before the move below, which empties item.name.
  names.record(meta.path, DeviceNames::Entry{item.name, std::move(parent)});
  meta.name = std::move(item.name);
  return meta;
}

os::ShellItemInfo device_item_info(const vfs::DeviceItem& item) {
  os::ShellItemInfo info;
  info.name = item.display_name;
  info.parsing_name = item.parsing_name;
  info.is_dir = item.is_folder;
  return info;
}

}  // namespace devicefs
