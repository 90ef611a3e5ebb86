/*
 * Serves reads of an archive at a tracked position and turns system error codes into the errors
 * its callers report. A read takes bytes from the buffer, from a fresh fill of it, or straight
 * from the descriptor, then moves position_ on. One call may deliver less than was asked, so
 * read_full repeats it for callers that need a full count.
 */
#include "archive_formats/archive_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "os/file_errors.h"
#include "os/file_reads.h"

namespace archive_formats {

base::Error archive_io_error(int code) { return base::Error{os::error_kind(code), os::file_error_text(code)}; }

// A size of 0 becomes 1; a non-empty read is then at least as large as the buffer and goes
// straight to the file.
ArchiveFile::ArchiveFile(std::shared_ptr<os::UniqueFd> fd, std::size_t buffer_size)
    : fd_(std::move(fd)), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

base::Result<std::unique_ptr<ArchiveFile>> ArchiveFile::open(const std::string& path, std::size_t buffer_size) {
  auto fd = os::open_for_reading(path);
  if (!fd) return base::fail(archive_io_error(fd.error()));
  return std::make_unique<ArchiveFile>(std::make_shared<os::UniqueFd>(std::move(*fd)), buffer_size);
}

base::Result<std::size_t> ArchiveFile::read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  const bool buffered = position_ >= buffer_start_ && position_ < buffer_start_ + buffer_filled_;
  if (!buffered) {
    // Large reads skip the buffer: copying through it would only add work.
    if (size >= buffer_.size()) {
      auto got = os::read_at(fd(), buffer, size, position_);
      if (!got) return base::fail(archive_io_error(got.error()));
      position_ += *got;
      return *got;
    }
    auto got = os::read_at(fd(), buffer_.data(), buffer_.size(), position_);
    if (!got) return base::fail(archive_io_error(got.error()));
    buffer_start_ = position_;
    buffer_filled_ = *got;
    if (*got == 0) return 0;
  }
  const std::size_t offset = static_cast<std::size_t>(position_ - buffer_start_);
  // With 8192 bytes buffered from offset 0 and the position at 8100, a request for 200 gets 92.
  const std::size_t count = std::min(size, buffer_filled_ - offset);
  std::memcpy(buffer, buffer_.data() + offset, count);
  position_ += count;
  return count;
}

// The buffer is kept, so moving back inside it costs no file read.
void ArchiveFile::seek(std::uint64_t position) { position_ = position; }

base::Result<std::size_t> read_full(vfs::ByteReader& reader, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    auto got = reader.read(buffer + filled, size - filled);
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

}  // namespace archive_formats
