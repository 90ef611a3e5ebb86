#pragma once
/// What the router needs of the portable-device location beyond the location interface, implemented by the
/// device backend: turning a device found by discovery into a top-level entry whose name the device trails
/// know from then on.

#include <string>

#include "vfs/streams.h"
#include "vfs/vfs.h"

namespace vfs {

/// One item found below This PC by device discovery.
struct DeviceItem {
  std::string parsing_name;  ///< decoded; levels separated by "\"
  std::string display_name;
  bool is_folder = false;

  friend bool operator==(const DeviceItem&, const DeviceItem&) = default;
};

/// A file opened for a copy together with the look the open took of it.
struct LookedReader {
  FileMeta looked_at;  ///< the file's entry as answered before its stream was asked for
  TransferReader reader;
};

class DeviceLocation : public Vfs {
 public:
  /// Records `item` as a device's top level (its name, no parent) and answers its entry: name the display
  /// name, path the encoded parsing name (the text after "device://"), a folder. Immediate.
  virtual FileMeta add_top_level(const DeviceItem& item) = 0;

  /// `stat` and `open_read_for_transfer` of the file at `path` in one look-up: a device's open looks the
  /// file up first (a missing item or a folder fails there), and that look is the stat a copy starts from.
  /// Default: the two calls one after the other.
  virtual base::Result<LookedReader> open_looked_at(const std::string& path) {
    auto looked_at = stat(path);
    if (!looked_at) return base::fail(looked_at.error());
    auto reader = open_read_for_transfer(path);
    if (!reader) return base::fail(reader.error());
    return LookedReader{std::move(*looked_at), std::move(*reader)};
  }
};

}  // namespace vfs
