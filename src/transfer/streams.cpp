/*
 * Reads a local item's volume flags, extended attributes and item attributes through `os` calls,
 * turning a failing call's error into a `base` error that names the path.
 */
#include "transfer/streams.h"

#include "os/file_features.h"
#include "os/system_error.h"

namespace transfer {

base::Result<std::uint32_t> volume_file_system_flags(const std::string& path) {
  auto features = os::volume_features(path);
  if (!features) return base::fail(os::system_error(features.error(), "cannot read the volume of " + path));
  return *features;
}

base::Result<StreamMap> list_alternate_streams(const std::string& path) {
  auto sizes = os::user_attribute_sizes_at(path);
  if (!sizes) return base::fail(os::system_error(sizes.error(), "cannot read the streams of " + path));
  return StreamMap(sizes->begin(), sizes->end());
}

base::Status check_windows_features(const std::string& path) {
  auto attributes = os::item_attributes_at(path);
  if (!attributes) return base::fail(os::system_error(attributes.error(), "cannot read " + path));
  auto streams = list_alternate_streams(path);
  if (!streams) return base::fail(streams.error());
  // The masked value is nonzero when either flag is set, so one stream, compression alone or
  // encryption alone is each enough to refuse.
  if (!streams->empty() || (*attributes & (os::kItemCompressed | os::kItemEncrypted)) != 0) {
    return base::fail(base::ErrorKind::unsupported, std::string(kFeaturesRefused));
  }
  return {};
}

}  // namespace transfer
