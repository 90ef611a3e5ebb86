#pragma once
/// A TAR reader for ustar, GNU and pax archives. GNU long names and links ('L', 'K') and pax local headers
/// ('x') are applied to the entry that follows them; every other entry, pax global headers ('g') and
/// contiguous files ('7') included, is yielded as it stands. Numbers may be octal or GNU base-256. The
/// archive ends at the first all-zero header block or at the end of the input.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive_formats/kinds.h"
#include "base/result.h"
#include "vfs/streams.h"

namespace archive_formats::tar {

struct Entry {
  std::string path;  ///< bytes, with the long name, the pax path or the ustar prefix applied
  std::uint64_t size = 0;
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> modified_seconds;
  char type = '0';
  std::uint64_t data_offset = 0;  ///< where the entry's data begins in the stream
};

class Reader {
 public:
  /// Reads `input` from its current position, counted as stream offset 0. With `seek`, data that is not
  /// read is skipped by moving the input to the given stream offset instead of reading through it.
  explicit Reader(vfs::ByteReader& input, std::function<void(std::uint64_t)> seek = {});

  /// The next entry, or none at the end of the archive. Unread data of the previous entry is skipped.
  base::Result<std::optional<Entry>> next();

  /// Reads the current entry's data; 0 at its end.
  base::Result<std::size_t> read_data(char* buffer, std::size_t size);

 private:
  base::Status skip_to(std::uint64_t offset);
  base::Result<std::string> read_record(std::uint64_t size);

  vfs::ByteReader& input_;
  std::function<void(std::uint64_t)> seek_;
  std::uint64_t position_ = 0;
  std::uint64_t data_left_ = 0;
  std::uint64_t next_header_ = 0;
  bool ended_ = false;
};

/// True when the first bytes of a stream carry the USTAR magic at offset 257 (old GNU "ustar  " too).
inline bool has_ustar_magic(std::string_view head) { return head.size() >= 262 && head.compare(257, 5, "ustar") == 0; }

}  // namespace archive_formats::tar

namespace archive_formats::archive_reader {

/// The member record of a TAR entry: the type byte gives the kind ('0' and NUL a file, '5' a folder, '7' a
/// contiguous file, 'L' and 'g' metadata, everything else special); the time only when it fits.
ArchiveMember tar_member(const tar::Entry& entry);

}  // namespace archive_formats::archive_reader
