#pragma once
/// Decompressing readers of the six stream formats an archive name may announce. Each goes on through
/// concatenated streams the way its command-line tool does, and reports corrupt or truncated data with
/// its own message.

#include <memory>
#include <string>
#include <utility>

#include "archive_formats/kinds.h"
#include "base/result.h"
#include "vfs/streams.h"

namespace archive_formats::formats {

/// The LZMA-alone decoder refuses streams that would need more decoder memory than this.
inline constexpr std::uint64_t kLzmaAloneMemoryLimit = 268'435'456;

/// A reader of the decompressed stream over `input`. A header that can be read at once (gzip, LZMA-alone)
/// is read here, so a bad one fails here.
base::Result<std::unique_ptr<vfs::ByteReader>> open_decoder(Codec codec, std::unique_ptr<vfs::ByteReader> input);

}  // namespace archive_formats::formats

namespace archive_formats {

/// Bytes already read (a peek) followed by the rest of a reader.
class PrefixedReader final : public vfs::ByteReader {
 public:
  PrefixedReader(std::string head, vfs::ByteReader& rest) : head_(std::move(head)), rest_(rest) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  std::string head_;
  std::size_t next_ = 0;
  vfs::ByteReader& rest_;
};

}  // namespace archive_formats
