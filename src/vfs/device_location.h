#pragma once
/// What the router needs of the portable-device location beyond the location interface, implemented by the
/// device backend: turning a device found by discovery into a top-level entry whose name the device trails
/// know from then on.

#include <string>

#include "vfs/vfs.h"

namespace vfs {

/// One item found below This PC by device discovery.
struct DeviceItem {
  std::string parsing_name;  ///< decoded; levels separated by "\"
  std::string display_name;
  bool is_folder = false;

  friend bool operator==(const DeviceItem&, const DeviceItem&) = default;
};

class DeviceLocation : public Vfs {
 public:
  /// Records `item` as a device's top level (its name, no parent) and answers its entry: name the display
  /// name, path the encoded parsing name (the text after "device://"), a folder. Immediate.
  virtual FileMeta add_top_level(const DeviceItem& item) = 0;
};

}  // namespace vfs
