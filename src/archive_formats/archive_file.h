#pragma once
/// An archive file read through a buffer (8 KiB unless given) at a position of its own, so that the many
/// small reads of a header parser neither each reach the file system nor disturb another reader of the same
/// descriptor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/unique_fd.h"
#include "vfs/streams.h"

namespace archive_formats {

/// The text of a failed system call on an archive, as the archive messages quote it.
base::Error archive_io_error(int code);

class ArchiveFile final : public vfs::ByteReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit ArchiveFile(std::shared_ptr<os::UniqueFd> fd, std::size_t buffer_size = kBufferSize);

  /// Opens `path` for reading.
  static base::Result<std::unique_ptr<ArchiveFile>> open(const std::string& path,
                                                          std::size_t buffer_size = kBufferSize);

  /// Reads at most `size` bytes: from the buffer while it holds the position, else, for a read at least as
  /// large as the buffer, straight into `buffer`, and otherwise into the buffer first.

  base::Result<std::size_t> read(char* buffer, std::size_t size) override;

  /// Moves the read position; nothing is read until the next read.
  void seek(std::uint64_t position);
  std::uint64_t position() const { return position_; }
  int fd() const { return fd_->get(); }

 private:
  std::shared_ptr<os::UniqueFd> fd_;
  std::vector<char> buffer_;
  std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_filled_ = 0;
  std::uint64_t position_ = 0;
};

/// Reads until `size` bytes arrived or the input ended; answers how many arrived.
base::Result<std::size_t> read_full(vfs::ByteReader& reader, char* buffer, std::size_t size);

}  // namespace archive_formats
