#pragma once
/// The folder-backed fake of the device layer, for tests: each folder directly inside a chosen folder is
/// one device (root URI "fake-device://{folder name, percent-encoded}/"), its tree the device's items.
/// Items are reached from the device's folder without following any link, so nothing outside a device
/// folder is ever read or written; a link inside shows as a file without a stream.
///
/// Per-item knobs, set by parsing name, make the fake behave like devices do: no stream, a delay, no size
/// or time, hidden, a name of its own choosing on rename (or for a new folder or copy), no receipt,
/// generated children, and deletion refused.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/device_items.h"

namespace os {

struct FakeItemKnobs {
  bool no_stream = false;               ///< open_stream fails as unsupported: read by a whole copy only
  std::chrono::milliseconds delay{0};   ///< each look-up and listing of the item waits this long first
  bool no_size_or_time = false;         ///< size 0, no modification time
  bool hidden = false;
  /// The item is renamed to this name whatever name was asked (a rename of it), or a new folder or copy
  /// made at it lands under this name.
  std::optional<std::string> lands_as;
  bool no_receipt = false;              ///< the engine reports no finished item for actions at it
  std::size_t generated_children = 0;   ///< empty files "generated-NNNNNN" listed after its real children
  bool refuse_delete = false;           ///< deleting it fails with "Permission denied (os error 13)"
};

class FolderDeviceShell final : public DeviceShell {
 public:
  explicit FolderDeviceShell(std::string folder) : folder_(std::move(folder)) {}

  /// The root URI of the device folder `name`.
  static std::string root_of(const std::string& name);

  /// The devices: one top-level item per folder inside the chosen folder, in name order.
  std::vector<ShellItemInfo> devices();

  /// Replaces the knobs of the item at `parsing_name`.
  void set_knobs(const std::string& parsing_name, FakeItemKnobs knobs);

  base::Result<ShellItemInfo> stat_item(const std::string& parsing_name, std::stop_token cancel = {}) override;
  base::Result<std::vector<ShellItemInfo>> list_children(const std::string& parsing_name,
                                                         std::stop_token cancel = {}) override;
  base::Result<std::unique_ptr<ItemReader>> open_stream(const std::string& parsing_name) override;
  base::Status perform(FileActionKind action, const std::optional<std::string>& source, const std::string& target,
                       ProgressSink& sink) override;

 private:
  FakeItemKnobs knobs_of(const std::string& parsing_name);

  std::string folder_;
  std::mutex knobs_lock_;
  std::map<std::string, FakeItemKnobs, std::less<>> knobs_;
};

}  // namespace os
