/*
 * Reads a ZIP archive from its end: read_directory finds the end record, loads the whole central
 * directory into memory and marks entries whose data overlap. An entry is then opened by finding
 * its data through the local header and stacking readers: StoredReader limits the raw bytes, a
 * decoder expands them if needed, and CrcReader checks the result. open_entry gives each reader
 * its own file, while SequentialReader shares one file position and one Inflater, so a member must
 * be finished with before the next is opened. zip_member separately turns a directory entry into
 * the general member record.
 */
#include "archive_formats/zip_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <zlib.h>

#include "archive_formats/crc32.h"
#include "archive_formats/inflate64.h"
#include "base/unicode.h"
#include "os/files.h"

namespace archive_formats::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

// Indexed by byte value minus 0x80; lower bytes never reach the table.
constexpr std::array<char16_t, 128> kCp437Upper{0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

base::Error invalid(std::string message) { return base::Error{base::ErrorKind::invalid_input, std::move(message)}; }

// The casts to unsigned char matter where char is signed: a byte of 0x80 or more would otherwise
// be sign-extended and set all the higher bits of the result.
std::uint16_t u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t u32(const char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Moves the shared file position and leaves it after the bytes read, so anyone who relies on the
// position must seek again. A short read counts as a damaged archive.
base::Status read_at(ArchiveFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
  file.seek(offset);
  auto got = read_full(file, buffer, size);
  if (!got) return base::fail(std::move(got.error()));
  if (*got != size) return base::fail(invalid("unexpected end of ZIP archive"));
  return {};
}

base::Result<std::uint64_t> file_size(ArchiveFile& file) {
  auto status = os::stat_fd(file.fd());
  if (!status) return base::fail(archive_io_error(status.error()));
  return status->size;
}

// Walks the extra field as records of a 16-bit id, a 16-bit length and a body. Unknown ids are
// skipped, and a record longer than what remains ends the walk with the values found so far.
void apply_zip64_extra(std::string_view extra, Entry& entry, bool size_max, bool compressed_max, bool offset_max) {
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const std::uint16_t length = u16(extra.data() + 2);
    if (extra.size() < 4u + length) return;
    std::string_view body = extra.substr(4, length);
    if (id == 0x0001) {
      // The ZIP64 record holds only the values whose 32-bit field was full, in this fixed order.
      // If just the offset was full, the first 8 bytes are the offset, so taking a size first
      // would misread it. When the body runs out, the 32-bit value stays.
      auto take = [&body](std::uint64_t& value) {
        if (body.size() < 8) return;
        value = u64(body.data());
        body.remove_prefix(8);
      };
      if (size_max) take(entry.uncompressed_size);
      if (compressed_max) take(entry.compressed_size);
      if (offset_max) take(entry.local_header_offset);
    } else if (id == 0x9901 && length >= 7) {
      entry.aes = AesField{static_cast<std::uint8_t>(body[4]), u16(body.data() + 5)};
    }
    extra.remove_prefix(4u + length);
  }
}

/// The compressed bytes of one member: `left` bytes from the file's position on. Reads `file`, which
/// `owned` holds when the reader is its only user.
class StoredReader final : public vfs::ByteReader {
 public:
  // file_ is declared before owned_, so the pointer is dereferenced before it is moved from.
  // Swapping the two members would bind the reference through an empty pointer.
  StoredReader(std::unique_ptr<ArchiveFile> owned, std::uint64_t left)
      : file_(*owned), owned_(std::move(owned)), left_(left) {}
  StoredReader(ArchiveFile& file, std::uint64_t left) : file_(file), left_(left) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (left_ == 0 || size == 0) return 0;
    // Capped at left_, so a decoder that asks for a full buffer never receives bytes of the
    // following member.
    auto got = file_.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)));
    if (!got) return got;
    // The file ended while the directory still promised bytes; returning 0 here would pass a
    // truncated member off as a complete one.
    if (*got == 0) return base::fail(invalid("unexpected end of ZIP archive"));
    left_ -= *got;
    return got;
  }

 private:
  ArchiveFile& file_;
  // Null when the file is borrowed; its owner must then keep it alive as long as this reader.
  std::unique_ptr<ArchiveFile> owned_;
  std::uint64_t left_;
};

}  // namespace

/// A raw inflater and its input buffer, reset for each member it serves, so that members read one after
/// another share one allocation of each.
struct Inflater {
  static constexpr std::size_t kInputSize = 64 * 1024;

  // Negative window bits select raw deflate, since ZIP members carry no zlib header or trailer.
  Inflater() : input(kInputSize) { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  // zlib's internal state points back to its z_stream, and a copy would also end the same state
  // twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Readies it for a new member: no input held, an empty window.
  void restart() {
    // A member abandoned halfway leaves unread input behind, which would otherwise be decoded as
    // the start of the next one.
    stream.next_in = nullptr;
    stream.avail_in = 0;
    if (ready) ready = inflateReset(&stream) == Z_OK;
  }

  z_stream stream{};
  std::vector<char> input;
  bool ready = false;
};

namespace {

/// Inflates one member's raw deflate data. Each read fills the caller's buffer, unless the data ends first.
class DeflateReader final : public vfs::ByteReader {
 public:
  DeflateReader(std::unique_ptr<vfs::ByteReader> input, std::shared_ptr<Inflater> inflater)
      : input_(std::move(input)), inflater_(std::move(inflater)) {
    // Resets the shared inflater, so any earlier DeflateReader on the same Inflater loses its
    // state and must not be read any more.
    inflater_->restart();
  }

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (ended_ || size == 0) return 0;
    if (!inflater_->ready) return base::fail(base::ErrorKind::other, "cannot start the deflate decoder");
    z_stream& stream = inflater_->stream;
    std::vector<char>& in = inflater_->input;
    std::size_t produced = 0;
    while (produced < size) {
      if (stream.avail_in == 0) {
        auto got = input_->read(in.data(), in.size());
        if (!got) return got;
        if (*got == 0) return base::fail(invalid("unexpected end of deflate data"));
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(*got);
      }
      // avail_out is a uInt, so a larger buffer is filled in rounds of at most 1 GiB.
      const uInt room = static_cast<uInt>(std::min<std::size_t>(size - produced, 1u << 30));
      stream.next_out = reinterpret_cast<Bytef*>(buffer + produced);
      stream.avail_out = room;
      const int status = inflate(&stream, Z_NO_FLUSH);
      produced += room - stream.avail_out;
      if (status == Z_STREAM_END) {
        ended_ = true;
        return produced;
      }
      // Z_BUF_ERROR only means that this call could make no progress, so the loop goes round again
      // instead of failing.
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return base::fail(invalid(stream.msg != nullptr ? stream.msg : "invalid deflate data"));
      }
    }
    return produced;
  }

 private:
  std::unique_ptr<vfs::ByteReader> input_;
  std::shared_ptr<Inflater> inflater_;
  bool ended_ = false;
};

/// Checks the CRC-32 of everything read once the inner reader ends.
class CrcReader final : public vfs::ByteReader {
 public:
  CrcReader(std::unique_ptr<vfs::ByteReader> inner, std::uint32_t expected)
      : inner_(std::move(inner)), expected_(expected) {}
  // The check runs only on the read that returns 0. A caller must therefore read on to the end,
  // and has already received all the bytes by the time a mismatch is reported.
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    auto got = inner_->read(buffer, size);
    // A zero-size read also yields 0 but is not the end; without this test it would compare an
    // unfinished checksum.
    if (!got || size == 0) return got;
    if (*got == 0) {
      if (crc_ != expected_) return base::fail(invalid("invalid checksum"));
      return 0;
    }
    crc_ = crc32_update(crc_, buffer, *got);
    return got;
  }

 private:
  std::unique_ptr<vfs::ByteReader> inner_;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0;
};

}  // namespace

std::string decode_cp437(std::string_view bytes) {
  std::string text;
  // A lower bound, as each byte from 0x80 up becomes two or three bytes of UTF-8.
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      base::append_utf8(text, kCp437Upper[byte - 0x80]);
    }
  }
  return text;
}

namespace {

/// Marks every entry whose stretch of the archive (its local header's fixed 30 bytes and its compressed
/// data, a lower bound of what it takes) overlaps another entry's. Members of a well-formed archive follow
/// one another; overlapping ones let a small archive expand to many times its size.
void mark_shared_data(std::vector<Entry>& entries) {
  // Sorts indices rather than entries, so the directory order is kept for the caller.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset;
  });
  std::uint64_t furthest = 0;  // the end of the stretch that reaches furthest so far
  std::optional<std::size_t> owner;
  // Comparing with the furthest-reaching stretch is enough once starts are sorted. With 1000
  // compressed bytes at offset 0 the stretch ends at 1030; an entry at 100 with 50 bytes starts
  // inside it, so both are marked, and the first stays owner because 180 is less than 1030. An
  // entry starting at 1030 is not marked.
  for (std::size_t index : order) {
    Entry& entry = entries[index];
    const std::uint64_t start = entry.local_header_offset;
    // Sizes and offsets come from the archive and may be close to the 64-bit limit. Both sums are
    // capped, since a wrapped end would look small and hide an overlap.
    const std::uint64_t length = 30 + std::min<std::uint64_t>(entry.compressed_size, UINT64_MAX - 30);
    const std::uint64_t end = start > UINT64_MAX - length ? UINT64_MAX : start + length;
    if (owner && start < furthest) {
      entry.shares_data = true;
      entries[*owner].shares_data = true;
    }
    if (!owner || end > furthest) {
      furthest = end;
      owner = index;
    }
  }
}

}  // namespace

base::Result<Directory> read_directory(ArchiveFile& file) {
  auto size = file_size(file);
  if (!size) return base::fail(std::move(size.error()));
  if (*size < 22) return base::fail(invalid("could not find central directory end"));
  // The end record is 22 bytes plus a comment of at most 65535, so its start must lie in the last
  // 65557 bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(*size, 22 + 65535);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  if (auto got = read_at(file, *size - tail_size, tail.data(), tail.size()); !got) return base::fail(got.error());
  std::optional<std::size_t> end_at;
  // Runs from the last position where a whole record fits down to 0, and the signature nearest the
  // end of the file wins. For a 22-byte tail, i starts at 1 and the body runs once, with 0.
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (u32(tail.data() + i) == kEndSignature) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return base::fail(invalid("could not find central directory end"));
  const char* end = tail.data() + *end_at;
  const std::uint64_t end_offset = *size - tail_size + *end_at;
  std::uint64_t disk = u16(end + 4);
  std::uint64_t directory_disk = u16(end + 6);
  std::uint64_t count = u16(end + 10);
  std::uint64_t directory_size = u32(end + 12);
  std::uint64_t directory_offset = u32(end + 16);

  // A ZIP64 locator, if there is one, occupies the 20 bytes right before the end record. It gives
  // the position of the ZIP64 end record, whose wider values then replace all five read above.
  if (end_offset >= 20) {
    std::array<char, 20> locator{};
    if (auto got = read_at(file, end_offset - 20, locator.data(), locator.size()); !got) return base::fail(got.error());
    if (u32(locator.data()) == kZip64LocatorSignature) {
      if (u32(locator.data() + 16) > 1) return base::fail(base::ErrorKind::unsupported, "multi-disk ZIP archives are not supported");
      std::array<char, 56> end64{};
      if (auto got = read_at(file, u64(locator.data() + 8), end64.data(), end64.size()); !got) {
        return base::fail(got.error());
      }
      if (u32(end64.data()) != kZip64EndSignature) return base::fail(invalid("invalid ZIP64 end of central directory"));
      disk = u32(end64.data() + 16);
      directory_disk = u32(end64.data() + 20);
      count = u64(end64.data() + 32);
      directory_size = u64(end64.data() + 40);
      directory_offset = u64(end64.data() + 48);
    }
  }
  if (disk != 0 || directory_disk != 0) {
    return base::fail(base::ErrorKind::unsupported, "multi-disk ZIP archives are not supported");
  }
  // The offset is tested first so that the subtraction cannot wrap. A directory header takes at
  // least 46 bytes, which bounds count before memory is reserved for it: 92 bytes let 3 pass here,
  // and the loop below rejects the third.
  if (directory_offset > *size || directory_size > *size - directory_offset || count > directory_size / 46 + 1) {
    return base::fail(invalid("invalid central directory size or offset"));
  }

  std::string directory(static_cast<std::size_t>(directory_size), '\0');
  if (auto got = read_at(file, directory_offset, directory.data(), directory.size()); !got) {
    return base::fail(got.error());
  }
  Directory result;
  result.entries.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // at never exceeds the directory's size, because each step forward is checked below first;
    // that keeps these subtractions from wrapping.
    if (directory.size() - at < 46 || u32(directory.data() + at) != kCentralSignature) {
      return base::fail(invalid("invalid central directory header"));
    }
    const char* header = directory.data() + at;
    const std::size_t name_length = u16(header + 28);
    const std::size_t extra_length = u16(header + 30);
    const std::size_t comment_length = u16(header + 32);
    if (directory.size() - at - 46 < name_length + extra_length + comment_length) {
      return base::fail(invalid("invalid central directory header"));
    }
    Entry entry;
    entry.version_made_by = u16(header + 4);
    entry.flags = u16(header + 8);
    entry.method = u16(header + 10);
    entry.dos_time = u16(header + 12);
    entry.dos_date = u16(header + 14);
    entry.crc32 = u32(header + 16);
    entry.compressed_size = u32(header + 20);
    entry.uncompressed_size = u32(header + 24);
    entry.external_attributes = u32(header + 38);
    entry.local_header_offset = u32(header + 42);
    const std::string_view raw_name(header + 46, name_length);
    // Flag bit 11 declares the name to be UTF-8; without it the name is read as code page 437.
    entry.name = (entry.flags & 0x800) != 0 ? base::to_display_utf8(raw_name) : decode_cp437(raw_name);
    // The three tests are evaluated before the call, so they see the 32-bit values and not ones
    // already replaced from the extra field.
    apply_zip64_extra(std::string_view(header + 46 + name_length, extra_length), entry,
                      entry.uncompressed_size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                      entry.local_header_offset == 0xFFFFFFFF);
    // Method 99 only marks AES; the real compression method stands in the 0x9901 record. Without
    // that record 99 stays and is refused later as unsupported.
    if (entry.method == 99 && entry.aes) entry.method = entry.aes->actual_method;
    result.entries.push_back(std::move(entry));
    at += 46 + name_length + extra_length + comment_length;
  }
  mark_shared_data(result.entries);
  return result;
}

// The name and extra lengths must come from the local header, as its extra field may differ in
// length from the directory's copy. A header at 1000 with an 8-byte name and 28 extra bytes puts
// the data at 1066.
base::Result<std::uint64_t> locate_data(ArchiveFile& file, const Entry& entry) {
  std::array<char, 30> header{};
  if (auto got = read_at(file, entry.local_header_offset, header.data(), header.size()); !got) {
    return base::fail(got.error());
  }
  if (u32(header.data()) != kLocalSignature) return base::fail(invalid("invalid local file header"));
  return entry.local_header_offset + 30 + u16(header.data() + 26) + u16(header.data() + 28);
}

namespace {

/// The reader of `entry`'s plain bytes over `raw`, its compressed bytes.
base::Result<std::unique_ptr<vfs::ByteReader>> plain_reader(std::unique_ptr<vfs::ByteReader> raw, const Entry& entry,
                                                            const std::shared_ptr<Inflater>& inflater) {
  std::unique_ptr<vfs::ByteReader> plain;
  switch (entry.method) {
    case 0: plain = std::move(raw); break;
    case 8:
      // Without a shared inflater the member gets its own, which lives as long as its reader.
      plain = std::make_unique<DeflateReader>(std::move(raw), inflater ? inflater : std::make_shared<Inflater>());
      break;
    case 9: plain = formats::open_inflate64(std::move(raw)); break;
    default: return base::fail(base::ErrorKind::unsupported, "unsupported ZIP compression");
  }
  return std::make_unique<CrcReader>(std::move(plain), entry.crc32);
}

}  // namespace

base::Result<std::unique_ptr<vfs::ByteReader>> open_entry(std::unique_ptr<ArchiveFile> file, const Entry& entry) {
  if (entry.shares_data) return base::fail(invalid(std::string(kSharedData)));
  auto data = locate_data(*file, entry);
  if (!data) return base::fail(std::move(data.error()));
  // locate_data leaves the position just after the fixed 30 bytes, while StoredReader starts
  // wherever the file stands.
  file->seek(*data);
  return plain_reader(std::make_unique<StoredReader>(std::move(file), entry.compressed_size), entry, nullptr);
}

SequentialReader::SequentialReader(ArchiveFile& file) : file_(file), inflater_(std::make_shared<Inflater>()) {}

SequentialReader::~SequentialReader() = default;

// The returned reader shares ownership of the inflater but only borrows the file. Opening another
// entry moves the file position, so a reader from an earlier call would continue at the wrong
// place.
base::Result<std::unique_ptr<vfs::ByteReader>> SequentialReader::open(const Entry& entry) {
  if (entry.shares_data) return base::fail(invalid(std::string(kSharedData)));
  auto data = locate_data(file_, entry);
  if (!data) return base::fail(std::move(data.error()));
  file_.seek(*data);
  return plain_reader(std::make_unique<StoredReader>(file_, entry.compressed_size), entry, inflater_);
}

}  // namespace archive_formats::zip

namespace archive_formats::archive_reader {

base::Result<ArchiveMember> zip_member(const zip::Entry& entry) {
  // Accepts the same methods as plain_reader, so an entry that could not be decoded is refused
  // before it is listed as a member.
  if (entry.method != 0 && entry.method != 8 && entry.method != 9) {
    const std::string name = entry.method == 99 ? "Aes" : "Unsupported(" + std::to_string(entry.method) + ")";
    return base::fail(base::ErrorKind::unsupported, "unsupported ZIP compression " + name);
  }
  ArchiveMember member;
  const std::uint32_t attributes = entry.external_attributes;
  // The high byte names the system that wrote the entry, which decides how the external attributes
  // are read.
  const unsigned host = entry.version_made_by >> 8;
  if (attributes != 0) {
    if (host == 0) {
      // Host 0 has DOS attributes, so a mode is made up from the folder bit 0x10 and the read-only
      // bit 0x01. Read-only clears the write bits and keeps the type: 0100664 becomes 0100444 and
      // 040775 becomes 040555.
      std::uint32_t mode = (attributes & 0x10) != 0 ? 040775 : 0100664;
      if ((attributes & 0x01) != 0) mode &= 0140555;
      member.mode = mode;
    } else if (host == 3 || (attributes >> 16) != 0) {
      // Unix modes sit in the upper 16 bits. The mask keeps the file type and permissions but
      // drops set-id and sticky bits, so 0104755 becomes 0100755.
      member.mode = (attributes >> 16) & 0170777;
    }
  }
  const std::uint32_t type = member.mode ? (*member.mode & 0170000) : 0;
  // Links, devices and other types become special whatever their name. For the rest a trailing
  // separator alone decides between folder and file, which also covers entries without a mode.
  if (type != 0 && type != 0100000 && type != 040000) {
    member.kind = MemberKind::special;
  } else if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\')) {
    member.kind = MemberKind::directory;
  } else {
    member.kind = MemberKind::file;
  }
  member.name = entry.name;
  member.size = entry.uncompressed_size;
  member.modified = dos_time_ms(entry.dos_date, entry.dos_time);
  return member;
}

}  // namespace archive_formats::archive_reader
