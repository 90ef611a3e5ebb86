#pragma once
/// The vocabulary that archive browsing and extraction share: which file names are archives and of which
/// kind (decided from the name alone, never from the content), the record every format reader makes of one
/// member, and the civil-time conversion of the MS-DOS dates that ZIP and CAB store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace archive_formats {

/// The compression of a single compressed stream.
enum class Codec { gzip, bzip2, xz, zstd, lzip, lzma };

/// The container an archive is.
enum class ArchiveFormat { zip, tar, compressed, seven_zip, cab };

/// The kind of an archive. `codec` and `tar` mean something only for `ArchiveFormat::compressed`: `tar` is
/// true when the name says the stream holds a TAR (".tar" before the compression extension, or a short form
/// such as tgz).
struct ArchiveKind {
  ArchiveFormat format = ArchiveFormat::zip;
  Codec codec = Codec::gzip;
  bool tar = false;

  static constexpr ArchiveKind plain(ArchiveFormat format) { return {format, Codec::gzip, false}; }
  static constexpr ArchiveKind compressed(Codec codec, bool tar) { return {ArchiveFormat::compressed, codec, tar}; }

  friend bool operator==(const ArchiveKind&, const ArchiveKind&) = default;
};

/// The kind that the final component of `path` names, or none. Invalid UTF-8 becomes U+FFFD and only ASCII
/// letters are lower-cased, so the answer does not depend on the locale. A path without a final component
/// (a root, a path ending in "..") has no kind.
std::optional<ArchiveKind> archive_kind_from_name(std::string_view path);

/// What a member is. Extraction writes only files and folders; the listing decides how it shows the rest.
enum class MemberKind {
  file,
  directory,
  contiguous,  ///< a TAR contiguous file (type '7')
  special,     ///< links, devices, pipes, sparse files, anti-items, reparse points and unknown types
  metadata,    ///< a TAR record that describes other entries (GNU long name 'L', pax global header 'g')
};

/// One member as a format reader describes it.
struct ArchiveMember {
  std::optional<std::uint64_t> size;     ///< declared uncompressed size, when the format states it
  std::optional<std::int64_t> modified;  ///< milliseconds since 1970-01-01 UTC
  std::string name;                      ///< the path inside the archive as stored, separators and all
  std::optional<std::uint32_t> mode;     ///< Unix type and permission bits, when the format carries them
  MemberKind kind = MemberKind::file;

  friend bool operator==(const ArchiveMember&, const ArchiveMember&) = default;
};

/// Milliseconds since 1970-01-01 UTC of a civil date and time taken as UTC. None unless 1 <= month <= 12 and
/// 1 <= day <= 31; the day is not held to the month's length (a 31st of a short month runs on into the next
/// month) and hour, minute and second enter the sum as they are.
std::optional<std::int64_t> civil_time_ms(std::int64_t year, std::int64_t month, std::int64_t day,
                                          std::int64_t hour, std::int64_t minute, std::int64_t second);

/// The time of an MS-DOS date and time pair (as ZIP and CAB store them), read as UTC.
std::optional<std::int64_t> dos_time_ms(std::uint16_t date, std::uint16_t time);

namespace archive_reader {

/// The single member of a compressed stream that holds no TAR: named after the archive's file name without
/// its last extension ("content" when the name has no "." or nothing stands before its last "."), a file
/// with no mode; `size` and `modified` are passed through.
ArchiveMember stream_member(std::string_view archive_path, std::optional<std::uint64_t> size,
                            std::optional<std::int64_t> modified);

}  // namespace archive_reader

}  // namespace archive_formats
