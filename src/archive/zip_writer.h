#pragma once
/// Our streaming ZIP writer: members one after another, each followed by a data descriptor, then the central
/// directory; nothing is ever sought back or rewritten, so its bytes can go to any write stream. Files are
/// Deflate level 6, folders and links stored; with a password every file and link member is WinZip AES-256
/// (AE-2: no CRC stored), folders never. A member marked large carries ZIP64 sizes; the end records switch to
/// ZIP64 only when the member count or an offset no longer fits the classic fields.
///
/// The writer is synchronous and appends every byte it produces to a `SharedBuffer`, which the writing task
/// drains to the output stream after every block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/poison_lock.h"
#include "vfs/streams.h"

namespace archive {

/// "archive buffer poisoned": the buffer's lock was left broken by a holder that failed inside.
inline constexpr const char* kBufferPoisoned = "archive buffer poisoned";

/// A growable byte buffer behind a lock, filled by the ZIP writer and emptied by the writing task.
class SharedBuffer {
 public:
  /// Appends `size` bytes; fails with `kBufferPoisoned` once the lock is poisoned.
  base::Status append(const char* data, std::size_t size);
  /// Takes the whole content out under the lock and writes it all to `output`.
  base::Status drain(vfs::ByteWriter& output);

 private:
  runtime::PoisonLock lock_;
  std::string bytes_;
};

enum class ZipMemberKind { file, folder, link };

/// One member as it is started. `mode` is the permission bits alone; the writer adds the type bits.
struct ZipMemberSettings {
  std::string name;  ///< without the trailing "/" of a folder, which the writer adds
  ZipMemberKind kind = ZipMemberKind::file;
  std::uint32_t mode = 0644;
  std::optional<std::int64_t> modified;  ///< milliseconds since 1970-01-01 UTC
  bool large = false;                    ///< ZIP64 sizes, for a member of at least 0xFFFFFFFF bytes
};

/// The DOS time and date fields of `modified` in local time, seconds halved (an odd second rounds down);
/// 1980-01-01 00:00:00 for none, and for a local year outside 1980..2107.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime dos_time(std::optional<std::int64_t> modified);

class ZipWriter {
 public:
  /// With a password, file and link members are encrypted. The password is kept only in memory that the
  /// writer clears when it is destroyed.
  ZipWriter(SharedBuffer& output, std::optional<std::string_view> password);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// Writes the member's local header. A folder is complete at once; a file or link takes its data by
  /// `write` and ends with `end_member`.
  base::Status start_member(const ZipMemberSettings& settings);
  base::Status write(const char* data, std::size_t size);
  /// Ends the data with the data descriptor. A member not marked large whose sizes reached 0xFFFFFFFF
  /// fails with "Source grew beyond 4 GiB during archiving".
  base::Status end_member();
  /// Writes the central directory and the end records.
  base::Status finish();

 private:
  struct Member;
  struct Open;
  class Encryption;

  base::Status emit(const std::string& bytes);
  base::Status emit(const char* data, std::size_t size);
  base::Status put_data(Open& open, const char* data, std::size_t size);

  SharedBuffer& output_;
  std::optional<std::string> password_;
  std::uint64_t offset_ = 0;
  std::vector<Member> members_;
  std::unique_ptr<Open> open_;  ///< the member whose data is being written
};

}  // namespace archive
