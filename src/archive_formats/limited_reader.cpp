/*
 * Wraps an archive file or a decompressing stream so that pausing, cancelling and the byte limit
 * take effect at each call. Both forms read through inner_, and the file form also keeps a plain
 * pointer to that same object for seeking.
 */
#include "archive_formats/limited_reader.h"

#include <utility>

#include "vfs/pause_point.h"

namespace archive_formats::extract {

base::Status pause_point_blocking(vfs::OperationControl& control) { return vfs::pause_point(control); }

LimitedReader::LimitedReader(std::unique_ptr<ArchiveFile> file, std::shared_ptr<vfs::OperationControl> control,
                             std::uint64_t limit)
    : file_(file.get()), control_(std::move(control)), limit_(limit) {
  // Members initialise in declaration order, inner_ first, so moving `file` in the initializer
  // list would empty it before file.get() ran.
  inner_ = std::move(file);
}

LimitedReader::LimitedReader(std::unique_ptr<vfs::ByteReader> stream, std::shared_ptr<vfs::OperationControl> control,
                             std::uint64_t limit)
    : inner_(std::move(stream)), control_(std::move(control)), limit_(limit) {}

base::Result<std::size_t> LimitedReader::read(char* buffer, std::size_t size) {
  if (auto go_on = pause_point_blocking(*control_); !go_on) return base::fail(std::move(go_on.error()));
  auto got = inner_->read(buffer, size);
  if (!got) return got;
  // Saturates instead of wrapping, so a huge count cannot drop back under the limit.
  count_ = *got > UINT64_MAX - count_ ? UINT64_MAX : count_ + *got;
  if (count_ > limit_) return base::fail(base::ErrorKind::limit, "Archive exceeds the 100 GiB extraction limit");
  return got;
}

base::Status LimitedReader::seek(std::uint64_t position) {
  if (auto go_on = pause_point_blocking(*control_); !go_on) return go_on;
  if (file_ == nullptr) return base::fail(base::ErrorKind::unsupported, "this archive stream cannot seek");
  file_->seek(position);
  return {};
}

}  // namespace archive_formats::extract
