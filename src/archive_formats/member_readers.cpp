/*
 * Opens one archive member as a blocking byte stream, in four ways. A stored member is a byte
 * range read straight from the file; a member of a compressed TAR is reached by decoding from the
 * start and stepping over the entries before it; a ZIP entry and a single compressed file are
 * handed on to their own decoders. Ownership of the open file moves inward step by step into the
 * returned reader. Errors found while opening are returned in place of a reader.
 */
#include "archive_formats/member_readers.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "archive_formats/archive_file.h"
#include "archive_formats/decoders.h"
#include "archive_formats/tar_reader.h"
#include "os/file_reads.h"
#include "os/files.h"

namespace archive_formats::formats {
namespace {

base::Error corrupt(std::string message) { return base::Error{base::ErrorKind::invalid_input, std::move(message)}; }

// Serves a byte range by explicit file position. The sum of next_ and left_ stays at the end of
// the range, since each read moves both by the same amount. The range is not checked here:
// open_stored_member does that before it builds one.
class StoredReader final : public vfs::ByteReader {
 public:
  StoredReader(std::unique_ptr<ArchiveFile> file, std::uint64_t offset, std::uint64_t size)
      : file_(std::move(file)), next_(offset), left_(size) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (left_ == 0 || size == 0) return 0;
    // The minimum is taken in 64 bits and never exceeds `size`, so the cast loses nothing. With
    // 100 bytes left and a 65536-byte buffer it asks for 100, which keeps the next member's bytes
    // out.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    auto got = os::read_at(file_->fd(), buffer, want, next_);
    if (!got) return base::fail(archive_io_error(got.error()));
    // Bytes are still owed at this point, so an empty read is an error; passing the 0 on would
    // look like the normal end of the member.
    if (*got == 0) return base::fail(corrupt("corrupt archive (member past its end)"));
    next_ += *got;
    left_ -= *got;
    return *got;
  }

 private:
  std::unique_ptr<ArchiveFile> file_;
  std::uint64_t next_;
  std::uint64_t left_;
};

/// The data of one TAR entry, with the decoder and the TAR reader it comes through.
class TarMemberReader final : public vfs::ByteReader {
 public:
  explicit TarMemberReader(std::unique_ptr<vfs::ByteReader> decoder)
      : decoder_(std::move(decoder)), tar_(*decoder_) {}
  tar::Reader& tar() { return tar_; }
  base::Result<std::size_t> read(char* buffer, std::size_t size) override { return tar_.read_data(buffer, size); }

 private:
  // Must be declared before tar_, which is constructed from *decoder_; destruction runs in
  // reverse, so the decoder also outlives the TAR reader.
  std::unique_ptr<vfs::ByteReader> decoder_;
  tar::Reader tar_;
};

}  // namespace

base::Result<std::unique_ptr<vfs::ByteReader>> open_stored_member(std::unique_ptr<ArchiveFile> file,
                                                                  std::uint64_t file_size, std::uint64_t offset,
                                                                  std::uint64_t size) {
  // Subtracting instead of adding keeps a huge offset plus size from wrapping round. With a file
  // of 1000 bytes, offset 900 and size 200, only 100 bytes remain and the member is refused.
  if (offset > file_size || file_size - offset < size) {
    return base::fail(corrupt("corrupt archive (member past its end)"));
  }
  return std::make_unique<StoredReader>(std::move(file), offset, size);
}

base::Result<std::unique_ptr<vfs::ByteReader>> open_compressed_tar_member(const std::string& path, Codec codec,
                                                                          std::uint64_t position) {
  auto file = ArchiveFile::open(path);
  if (!file) return base::fail(std::move(file.error()));
  auto decoder = open_decoder(codec, std::move(*file));
  if (!decoder) return base::fail(std::move(decoder.error()));
  auto reader = std::make_unique<TarMemberReader>(std::move(*decoder));
  // Calls next() position + 1 times: for position 2 it steps over ordinals 0 and 1 and stops on 2,
  // whose data read() then serves. Running out of entries first means the member is missing.
  for (std::uint64_t ordinal = 0;; ++ordinal) {
    auto entry = reader->tar().next();
    if (!entry) return base::fail(std::move(entry.error()));
    if (!*entry) return base::fail(base::ErrorKind::not_found, "member missing from the archive");
    if (ordinal == position) break;
  }
  return reader;
}

base::Result<std::unique_ptr<vfs::ByteReader>> open_zip_member(const std::string& path,
                                                               const zip::Directory& directory,
                                                               std::uint64_t index) {
  // Also makes the cast below lossless, as the index is then smaller than a size_t count.
  if (index >= directory.entries.size()) return base::fail(base::ErrorKind::not_found, "member missing from the archive");
  auto file = ArchiveFile::open(path);
  if (!file) return base::fail(std::move(file.error()));
  return zip::open_entry(std::move(*file), directory.entries[static_cast<std::size_t>(index)]);
}

base::Result<std::unique_ptr<vfs::ByteReader>> open_whole_stream(const std::string& path, Codec codec) {
  auto file = ArchiveFile::open(path);
  if (!file) return base::fail(std::move(file.error()));
  return open_decoder(codec, std::move(*file));
}

}  // namespace archive_formats::formats
