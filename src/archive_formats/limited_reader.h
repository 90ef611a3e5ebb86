#pragma once
/// The reader every archive byte passes through during an extraction: it honours the operation's pause and
/// cancel flags before every read and seek, and stops the extraction once it has delivered more than the
/// byte limit.

#include <cstdint>
#include <memory>

#include "archive_formats/archive_file.h"
#include "base/result.h"
#include "vfs/operation_control.h"
#include "vfs/streams.h"

namespace archive_formats::extract {

/// Members per extracted archive.
inline constexpr std::uint64_t kEntryLimit = 100'000;
/// Bytes read from one archive, decompressed, or written, per extraction: 100 GiB.
inline constexpr std::uint64_t kByteLimit = 107'374'182'400;

/// Holds while the operation is paused; fails with "cancelled" once it is cancelled.
base::Status pause_point_blocking(vfs::OperationControl& control);

class LimitedReader final : public vfs::ByteReader {
 public:
  /// The file form, which also seeks.
  LimitedReader(std::unique_ptr<ArchiveFile> file, std::shared_ptr<vfs::OperationControl> control,
                std::uint64_t limit = kByteLimit);
  /// The stream form, over a decompressing reader.
  LimitedReader(std::unique_ptr<vfs::ByteReader> stream, std::shared_ptr<vfs::OperationControl> control,
                std::uint64_t limit = kByteLimit);

  /// Fails with "Archive exceeds the 100 GiB extraction limit" once more than the limit was delivered; the
  /// bytes of that read are not handed out.
  base::Result<std::size_t> read(char* buffer, std::size_t size) override;
  /// File form only: moves in the archive after the pause point; counts nothing.
  base::Status seek(std::uint64_t position);

  std::uint64_t count() const { return count_; }

 private:
  std::unique_ptr<vfs::ByteReader> inner_;
  ArchiveFile* file_ = nullptr;  // inner_ itself in the file form
  std::shared_ptr<vfs::OperationControl> control_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
};

}  // namespace archive_formats::extract
