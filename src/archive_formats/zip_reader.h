#pragma once
/// Our ZIP reader: the end record (and its ZIP64 forms), the central directory with CP437 or UTF-8 names,
/// the local headers, and readers of stored, deflated and Deflate64 members that check the CRC-32 at the end.
/// The WinZip AES extra field is read only so that such members can be recognised and refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_formats/archive_file.h"
#include "archive_formats/kinds.h"
#include "base/result.h"
#include "vfs/streams.h"

namespace archive_formats::zip {

/// The WinZip AES extra field (0x9901).
struct AesField {
  std::uint8_t strength = 0;        ///< 1, 2 or 3 for 128, 192 or 256-bit keys
  std::uint16_t actual_method = 0;  ///< the compression under the encryption
};

/// One central-directory entry.
struct Entry {
  std::string name;  ///< decoded: UTF-8 when flag bit 11 is set (invalid sequences replaced), else CP437
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  ///< the actual method, also for AES members (whose stored method is 99)
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;
  std::optional<AesField> aes;
  /// Its data overlaps another entry's: never read (see `read_directory`).
  bool shares_data = false;

  bool is_encrypted() const { return (flags & 1) != 0; }
};

/// The central directory of one archive; shared read-only by the member table and its readers.
struct Directory {
  std::vector<Entry> entries;
};

/// Text of CP437 bytes.
std::string decode_cp437(std::string_view bytes);

/// The refusal of a member whose data overlaps another member's.
inline constexpr std::string_view kSharedData = "member shares its data with another member";

/// Reads the end record and the central directory. Entries whose local header and data overlap another
/// entry's are marked `shares_data`: one stretch of the archive named by many members is how a small
/// archive expands to fill a disk.
base::Result<Directory> read_directory(ArchiveFile& file);

/// The offset of the member's data, found through its local header.
base::Result<std::uint64_t> locate_data(ArchiveFile& file, const Entry& entry);

/// A reader of the member's uncompressed bytes (stored, deflate or Deflate64) over `file`, checking the
/// CRC-32 at the end. An entry marked `shares_data` is refused with `kSharedData`. A deflate reader fills
/// each buffer it is handed unless the member ends first.
base::Result<std::unique_ptr<vfs::ByteReader>> open_entry(std::unique_ptr<ArchiveFile> file, const Entry& entry);

struct Inflater;

/// The readers of the members of one archive read one after another, as an extraction reads them: every
/// member through the one `file`, whose buffer then often already holds the next local header, and the
/// deflated ones through one inflater reset between members. `open` answers what `open_entry` answers; a
/// reader it gave reads `file` and the shared inflater, so it must be dropped before the next `open`, and
/// `file` must outlive them all.
class SequentialReader {
 public:
  explicit SequentialReader(ArchiveFile& file);
  ~SequentialReader();
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;

  base::Result<std::unique_ptr<vfs::ByteReader>> open(const Entry& entry);

 private:
  ArchiveFile& file_;
  std::shared_ptr<Inflater> inflater_;
};

}  // namespace archive_formats::zip

namespace archive_formats::archive_reader {

/// The member record of a ZIP entry; fails with "unsupported ZIP compression {}" (kind `unsupported`) for
/// any method but stored, deflate and Deflate64.
base::Result<ArchiveMember> zip_member(const zip::Entry& entry);

}  // namespace archive_formats::archive_reader
