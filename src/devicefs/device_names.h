#pragma once
/// Names and trails of portable-device items. A device location's inner path is the percent-encoded shell
/// parsing name of the item (the text after "device://"); the levels of a parsing name are separated by
/// "\". Display names are known from listings: every item the device location lists is recorded in its
/// name map with its name and its parent, and trails climb that map.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/device_items.h"
#include "runtime/poison_lock.h"
#include "vfs/device_location.h"
#include "vfs/records.h"

namespace devicefs {

/// The most levels a device trail holds; a deeper item keeps the levels nearest to it.
inline constexpr std::size_t kMaxTrailLevels = 256;

/// The device name map: inner path to display name and parent inner path (none at a device's top level).
/// Safe to use from any thread; a poisoned lock reads as an empty map.
class DeviceNames {
 public:
  struct Entry {
    std::string name;
    std::optional<std::string> parent;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  void record(std::string inner_path, Entry entry);
  std::optional<Entry> lookup(std::string_view inner_path) const;

  /// The trail of `inner_path` from the device's top level down, without This PC. The map is held for the
  /// whole climb (at most 256 lookups, no I/O). A level the map does not know is named by the text after
  /// the last "\" of its decoded name, and its parent is the encoding of the decoded name up to that "\";
  /// the climb ends at a level without a parent, or at one that does not decode as a device location (This
  /// PC itself).
  std::vector<vfs::Crumb> trail(std::string_view inner_path) const;

 private:
  mutable runtime::PoisonLock lock_;
  std::map<std::string, Entry, std::less<>> entries_;
};

/// The inner path of a decoded parsing name: every byte but A-Z a-z 0-9 - . _ ~ as "%" and two uppercase
/// hexadecimal digits.
std::string encode_device_name(std::string_view parsing_name);

/// The recorded name of `inner_path`, else the text after the last "\" of its decoded name, else of the
/// inner text itself.
std::string device_display_name(const DeviceNames& names, std::string_view inner_path);

/// `device_display_name` of a valid device inner path; otherwise the device parse message.
base::Result<std::string> device_file_name(const DeviceNames& names, std::string_view inner_path);

/// The child `name` of a device folder: `vfs::check_windows_name`, then the folder must decode; the child
/// is the encoding of the decoded folder + "\" + name.
base::Result<std::string> device_join(std::string_view inner_folder, std::string_view name);

/// Records `item` below `parent` (none for a device's top level), replacing what the map held for its
/// path, and answers its entry: name the display name, path the encoded parsing name, kind, hidden, size
/// and time from the item; never a link; no mode or child count.
vfs::FileMeta device_entry_from_item(DeviceNames& names, os::ShellItemInfo item, std::optional<std::string> parent);

/// A device found by discovery as the item it is: a folder without size or time.
os::ShellItemInfo device_item_info(const vfs::DeviceItem& item);

}  // namespace devicefs
