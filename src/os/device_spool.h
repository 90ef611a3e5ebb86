#pragma once
/// The local stage of a copy to or from a portable device: a private temporary folder
/// ("$TMPDIR/.tmpXXXXXX", /tmp when TMPDIR is unset, mode 0700) holding the one file "payload". The folder
/// goes with everything in it when the spool goes, on every path.

#include <memory>
#include <string>

#include "base/result.h"
#include "os/device_items.h"
#include "os/unique_fd.h"

namespace os {

class DeviceSpool {
 public:
  /// Makes the folder; the payload does not exist yet.
  static base::Result<std::unique_ptr<DeviceSpool>> create();
  DeviceSpool(const DeviceSpool&) = delete;
  DeviceSpool& operator=(const DeviceSpool&) = delete;
  ~DeviceSpool();

  std::string folder() const { return folder_; }
  std::string payload_path() const { return folder_ + "/payload"; }

  /// Creates the payload for writing: a new file (never an existing one), mode 0600.
  base::Status create_payload();
  /// Appends all of `data` to the payload; after `close_payload` it fails as a broken pipe.
  base::Status write(const char* data, std::size_t size);
  /// Closes the payload (a second call does nothing).
  base::Status close_payload();
  /// A reader over the payload, which keeps the spool (and its folder) until it is destroyed.
  static base::Result<std::unique_ptr<ItemReader>> read_payload(std::unique_ptr<DeviceSpool> spool);

 private:
  explicit DeviceSpool(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
  UniqueFd payload_;
};

}  // namespace os
