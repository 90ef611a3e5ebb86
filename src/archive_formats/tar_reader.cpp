/*
 * Walks a TAR stream forward, one 512-byte header at a time. Reader::next() absorbs the long-name
 * and pax records in front of an entry, applies them and returns the entry; read_data() then hands
 * out that entry's bytes. Both keep position_ in step with the input, and next_header_ marks where
 * the following header begins, so a caller may go on to the next entry without draining the
 * current one. The last part turns an entry into the member record that archive formats share.
 */
#include "archive_formats/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "archive_formats/archive_file.h"

namespace archive_formats::tar {
namespace {

constexpr std::size_t kBlock = 512;
/// Long names and pax records are held in memory; anything larger is no honest header.
constexpr std::uint64_t kMaxRecord = 1 << 20;

base::Error invalid(std::string message) { return base::Error{base::ErrorKind::invalid_input, std::move(message)}; }

// Rounds up to whole blocks, since data is padded to the block size: 0 stays 0, 512 stays 512 and
// 513 becomes 1024.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

/// An octal field (spaces and NULs around it), or a GNU base-256 number (first byte 0x80 or 0xFF).
std::optional<std::int64_t> parse_number(std::string_view field) {
  if (field.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(field[0]);
  if (first == 0xFF) return std::nullopt;  // negative base-256: no size, time or mode we accept
  if (first == 0x80) {
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < field.size(); ++i) {
      // Below 2^55 the shift by eight bits stays under 2^63, so the result fits the signed return
      // type.
      if (value >> 55 != 0) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(field[i]);
    }
    return static_cast<std::int64_t>(value);
  }
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool any = false;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Below 2^60 another octal digit still fits a signed 64-bit value.
    if (value >> 60 != 0) return std::nullopt;
    value = value * 8 + static_cast<unsigned>(field[i] - '0');
    any = true;
  }
  // After the digits only padding may follow. "0000644" with a NUL gives 420, while a digit 8 or a
  // letter makes the field invalid.
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  // A blank field is reported as missing, not as zero.
  if (!any || value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// A text field that fills its whole width has no NUL, so the length bounds the view.
std::string_view field(const std::array<char, kBlock>& block, std::size_t offset, std::size_t length) {
  std::string_view text(block.data() + offset, length);
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Adds up all header bytes with the checksum field itself counted as spaces. Both signed and
// unsigned sums are accepted because TAR writers differ; each byte of 0x80 or more makes the
// signed sum 256 smaller.
bool checksum_matches(const std::array<char, kBlock>& block) {
  const auto stored = parse_number(std::string_view(block.data() + 148, 8));
  if (!stored) return false;
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
    signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
  }
  return *stored == unsigned_sum || *stored == signed_sum;
}

// Overrides for the next entry. An unset field means that the header's own value applies, and a
// later record replaces an earlier one.
struct Pax {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
};

/// Reads "length key=value\n" records; unknown keys are ignored.
base::Status parse_pax(std::string_view data, Pax& pax) {
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) break;
    std::uint64_t record_length = 0;
    for (char c : data.substr(0, space)) {
      // The limit is tested before each further digit, so the length cannot overflow however many
      // digits there are.
      if (c < '0' || c > '9' || record_length > kMaxRecord) return base::fail(invalid("invalid pax header record"));
      record_length = record_length * 10 + static_cast<unsigned>(c - '0');
    }
    // The length counts the entire record, with its digits, the space and the newline. In "12
    // path=a/b\n" the space is at 2, so the text is 12 - 2 - 2 = 8 characters long.
    if (record_length <= space + 1 || record_length > data.size() || data[record_length - 1] != '\n') {
      return base::fail(invalid("invalid pax header record"));
    }
    const std::string_view record = data.substr(space + 1, record_length - space - 2);
    data.remove_prefix(record_length);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) continue;
    // Splits at the first equals sign, so a value may contain more of them.
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      pax.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      for (char c : value) {
        // Rejects before the multiplication could overflow. An invalid size fails the archive,
        // since the position of the next header depends on it, whereas an invalid mtime below is
        // just ignored.
        if (c < '0' || c > '9' || size > UINT64_MAX / 10 - 9) return base::fail(invalid("invalid pax size"));
        size = size * 10 + static_cast<unsigned>(c - '0');
      }
      pax.size = size;
    } else if (key == "mtime") {
      // The fraction is cut off, so "-1.5" becomes -1.
      const std::string_view whole = value.substr(0, value.find('.'));
      const bool negative = !whole.empty() && whole[0] == '-';
      std::int64_t seconds = 0;
      bool valid = whole.size() > (negative ? 1u : 0u);
      for (char c : whole.substr(negative ? 1 : 0)) {
        if (c < '0' || c > '9' || seconds > INT64_MAX / 10 - 9) {
          valid = false;
          break;
        }
        seconds = seconds * 10 + (c - '0');
      }
      if (valid) pax.mtime = negative ? -seconds : seconds;
    }
  }
  return {};
}

}  // namespace

Reader::Reader(vfs::ByteReader& input, std::function<void(std::uint64_t)> seek)
    : input_(input), seek_(std::move(seek)) {}

// Moves forward only; an offset already reached is left alone. Without a seek function the bytes
// are read and thrown away.
base::Status Reader::skip_to(std::uint64_t offset) {
  if (offset <= position_) return {};
  if (seek_) {
    seek_(offset);
    position_ = offset;
    return {};
  }
  std::array<char, 8192> scratch;
  while (position_ < offset) {
    // The last read is cut to end exactly at offset, because the input cannot be stepped back.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), offset - position_));
    auto got = input_.read(scratch.data(), want);
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) return base::fail(invalid("unexpected end of TAR archive"));
    position_ += *got;
  }
  return {};
}

// Checks the size before allocating. Only the data is consumed; the padding after it is passed by
// the next skip_to(next_header_).
base::Result<std::string> Reader::read_record(std::uint64_t size) {
  if (size > kMaxRecord) return base::fail(invalid("TAR header record too large"));
  std::string data(static_cast<std::size_t>(size), '\0');
  auto got = read_full(input_, data.data(), data.size());
  if (!got) return base::fail(std::move(got.error()));
  if (*got != data.size()) return base::fail(invalid("unexpected end of TAR archive"));
  position_ += *got;
  return data;
}

// Loops over helper records until a real entry turns up. long_name and pax are local, so they
// apply to that entry alone.
base::Result<std::optional<Entry>> Reader::next() {
  std::optional<std::string> long_name;
  Pax pax;
  while (true) {
    if (ended_) return std::optional<Entry>();
    // Passes over the unread data and padding of the previous entry or record.
    if (auto skipped = skip_to(next_header_); !skipped) return base::fail(std::move(skipped.error()));
    data_left_ = 0;
    std::array<char, kBlock> block;
    auto got = read_full(input_, block.data(), block.size());
    if (!got) return base::fail(std::move(got.error()));
    position_ += *got;
    // The archive ends at the end of input or at a single zero block; a shorter tail of zeros
    // counts as well. ended_ makes later calls return the same empty result without reading.
    if (*got == 0 || std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got),
                                 [](char c) { return c == '\0'; })) {
      ended_ = true;
      return std::optional<Entry>();
    }
    if (*got != kBlock) return base::fail(invalid("unexpected end of TAR archive"));
    if (!checksum_matches(block)) return base::fail(invalid("invalid TAR header checksum"));

    const auto header_size = parse_number(std::string_view(block.data() + 124, 12));
    if (!header_size || *header_size < 0) return base::fail(invalid("invalid TAR header size field"));
    const char type = block[156];
    const std::uint64_t data_offset = position_;
    std::uint64_t size = static_cast<std::uint64_t>(*header_size);
    // A pax size replaces the header's size for the entry it describes, but the helper records
    // keep their own.
    if (type != 'x' && type != 'L' && type != 'K' && type != 'g' && pax.size) size = *pax.size;
    // The second test catches sizes so large that padded() itself would wrap and make the first
    // one meaningless.
    if (data_offset > UINT64_MAX - padded(size) || size > UINT64_MAX - kBlock) {
      return base::fail(invalid("invalid TAR header size field"));
    }
    next_header_ = data_offset + padded(size);

    // A 'K' record is read and dropped. Type 'g' is not absorbed here but returned as an entry,
    // which tar_member marks as metadata.
    if (type == 'L' || type == 'K' || type == 'x') {
      auto record = read_record(size);
      if (!record) return base::fail(std::move(record.error()));
      if (type == 'L') {
        // The stored name may end in a NUL, which must not become part of the path.
        const auto nul = record->find('\0');
        long_name = nul == std::string::npos ? *record : record->substr(0, nul);
      } else if (type == 'x') {
        if (auto parsed = parse_pax(*record, pax); !parsed) return base::fail(std::move(parsed.error()));
      }
      continue;
    }

    Entry entry;
    entry.type = type;
    entry.size = size;
    entry.data_offset = data_offset;
    if (const auto mode = parse_number(std::string_view(block.data() + 100, 8)); mode && *mode <= UINT32_MAX) {
      entry.mode = static_cast<std::uint32_t>(*mode);
    }
    entry.modified_seconds = pax.mtime ? pax.mtime : parse_number(std::string_view(block.data() + 136, 12));
    // A pax path wins over a long name, and both win over the header's name field.
    if (pax.path) {
      entry.path = *pax.path;
    } else if (long_name) {
      entry.path = *long_name;
    } else {
      entry.path = std::string(field(block, 0, 100));
      // Compares six bytes, with the NUL, because GNU headers have a space there and do not use
      // the area at 345 as a path prefix.
      const bool posix_ustar = std::memcmp(block.data() + 257, "ustar\0", 6) == 0;
      const std::string_view prefix = field(block, 345, 155);
      if (posix_ustar && !prefix.empty()) entry.path = std::string(prefix) + "/" + entry.path;
    }
    data_left_ = size;
    return std::optional<Entry>(std::move(entry));
  }
}

// Never reads past the current entry and may return less than asked. A result of 0 means that the
// entry is finished or size was 0; input ending earlier is an error.
base::Result<std::size_t> Reader::read_data(char* buffer, std::size_t size) {
  if (data_left_ == 0 || size == 0) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, data_left_));
  auto got = input_.read(buffer, want);
  if (!got) return base::fail(std::move(got.error()));
  if (*got == 0) return base::fail(invalid("unexpected end of TAR archive"));
  position_ += *got;
  data_left_ -= *got;
  return *got;
}

}  // namespace archive_formats::tar

namespace archive_formats::archive_reader {

// Types without a case here, such as links and devices, stay special. A NUL type is the older mark
// for a regular file.
ArchiveMember tar_member(const tar::Entry& entry) {
  MemberKind kind = MemberKind::special;
  switch (entry.type) {
    case '0':
    case '\0': kind = MemberKind::file; break;
    case '5': kind = MemberKind::directory; break;
    case '7': kind = MemberKind::contiguous; break;
    case 'L':
    case 'g': kind = MemberKind::metadata; break;
    default: break;
  }
  std::optional<std::int64_t> modified;
  const auto seconds = entry.modified_seconds;
  // Negative times and those that would overflow in milliseconds are left unset.
  if (seconds && *seconds >= 0 && *seconds <= INT64_MAX / 1000) modified = *seconds * 1000;
  return ArchiveMember{entry.size, modified, entry.path, entry.mode, kind};
}

}  // namespace archive_formats::archive_reader
