#pragma once
/// An anonymous temporary file: it has no name in any folder (O_TMPFILE, or a created name removed at once),
/// so the system removes it when it is closed, however the program ends.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "os/unique_fd.h"

namespace os {

class SpoolFile {
 public:
  /// Creates the file in `folder`, or in $TMPDIR (else /tmp) when `folder` is empty; readable and writable
  /// by the owner only. Fails with the system's description ("No space left on device").
  static base::Result<SpoolFile> create(const std::string& folder = {});

  /// Appends all of `data`.
  base::Status write_all(const char* data, std::size_t size);
  /// Reads up to `size` bytes from the current position; 0 at the end.
  base::Result<std::size_t> read(char* buffer, std::size_t size);
  /// Moves the position back to the start.
  base::Status rewind();

  int fd() const { return fd_.get(); }

 private:
  explicit SpoolFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace os
