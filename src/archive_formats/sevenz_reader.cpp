/*
 * Lists a 7z archive by parsing its header database directly, while member bytes are decoded by
 * libarchive. The header path checks the fixed 32-byte start, loads the block it points to and
 * unwraps encoded headers until a plain one turns up. The parsing helpers share one cursor, so
 * each must consume exactly its own bytes, in stored order. Folder and size tables are built
 * first, because the file list is then matched against them by position. Malformed data travels as
 * an exception that read_header turns into an error result. Reading entry data starts afresh from
 * the path and finds entries by counting libarchive's headers.
 */
#include "archive_formats/sevenz_reader.h"

#include <cstring>
#include <string_view>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zlib.h>

#include "base/unicode.h"
#include "os/files.h"

namespace archive_formats::sevenz {
namespace {

// The 64-bit underlying type lets a tag be compared with the full result of Cursor::number(), so a
// large value is not cut down to a known tag.
enum Property : std::uint64_t {
  kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreams = 0x03, kMainStreams = 0x04,
  kFilesInfo = 0x05, kPackInfo = 0x06, kUnpackInfo = 0x07, kSubStreamsInfo = 0x08, kSize = 0x09, kCrc = 0x0A,
  kFolder = 0x0B, kCodersUnpackSize = 0x0C, kNumUnpackStream = 0x0D, kEmptyStream = 0x0E, kEmptyFile = 0x0F,
  kAnti = 0x10, kName = 0x11, kMTime = 0x14, kAttributes = 0x15, kEncodedHeader = 0x17, kDummy = 0x19,
};

// Checked before a buffer is allocated from a size stored in the archive. It also keeps the header
// size within the uInt that crc32 takes.
constexpr std::uint64_t kMaxHeader = 1ull << 30;

base::Error damaged() { return base::Error{base::ErrorKind::invalid_input, "Damaged 7-Zip archive"}; }

// The counts stay at 1 in and 1 out unless the coder's flag byte says that explicit counts follow.
// The id is kept as raw bytes, with its length, rather than as a number.
struct Coder {
  std::string id;
  std::uint64_t inputs = 1;
  std::uint64_t outputs = 1;
  std::string properties;
};

// A chain of coders. A bind pair feeds one coder's output into another's input, and an output that
// appears in no pair is the folder's result.
struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bind_pairs;  // in index, out index
  std::vector<std::uint64_t> unpack_sizes;                           // one per coder output
  std::uint64_t unpack_streams = 1;

  // Finds the first output that no bind pair consumes and returns its size. With sizes {100, 120}
  // and the pair (in 0, out 1), output 1 is bound, so the result is 100. Without a free output the
  // result is 0.
  std::uint64_t unpack_size() const {
    for (std::uint64_t out = 0; out < unpack_sizes.size(); ++out) {
      bool bound = false;
      for (const auto& pair : bind_pairs) bound = bound || pair.second == out;
      if (!bound) return unpack_sizes[out];
    }
    return 0;
  }
};

// The tables link by position: substream_sizes is one flat list in which a folder takes as many
// consecutive entries as its unpack_streams, and a folder with zero streams takes none.
struct Streams {
  // Counted from the end of the 32-byte start of the archive, so users add 32 before seeking.
  std::uint64_t pack_position = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> substream_sizes;  // in folder order
};

/// A cursor over header bytes; every read past the end throws, turned into "Damaged 7-Zip archive".
class Cursor {
 public:
  // Also thrown by the parsers for values that cannot be right, such as an oversized count or an
  // unexpected tag, so one catch in read_header covers all malformed input.
  struct Overrun {};
  // Holds only a view, so the header bytes must outlive the cursor and the views that take() hands
  // out.
  explicit Cursor(std::string_view data) : data_(data) {}

  std::uint8_t byte() {
    if (at_ >= data_.size()) throw Overrun{};
    return static_cast<std::uint8_t>(data_[at_++]);
  }
  // The leading one bits of the first byte tell how many little-endian bytes follow, and its
  // remaining low bits become the top of the value. For 0x81 0x23 one bit is set, so 0x23 is the
  // low byte, the rest of 0x81 gives 1, and the result is 0x123. A first byte of 0xFF is followed
  // by a full eight bytes.
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return value;
  }
  std::uint64_t u64() { return u32() | (static_cast<std::uint64_t>(u32()) << 32); }
  std::string_view take(std::uint64_t count) {
    // Compares with what is left instead of adding to at_, since a huge count could wrap the sum.
    // The subtraction cannot wrap because at_ never passes the end.
    if (count > data_.size() - at_) throw Overrun{};
    const std::string_view part = data_.substr(at_, count);
    at_ += count;
    return part;
  }
  std::size_t position() const { return at_; }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// Guards counts from the archive before they size a container or drive a loop, so a few damaged
// bytes cannot demand a giant allocation.
std::uint64_t bounded(std::uint64_t count, std::uint64_t limit = 100'000'000) {
  if (count > limit) throw Cursor::Overrun{};
  return count;
}

// Reads a bit vector with the most significant bit first, fetching a byte every eight entries. For
// count 10 and bytes 0xA0 0x40, entries 0, 2 and 9 are true. Unused bits of the last byte are
// ignored, and a count of 0 reads nothing.
std::vector<bool> bits(Cursor& cursor, std::uint64_t count) {
  std::vector<bool> result(bounded(count));
  std::uint8_t current = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % 8 == 0) current = cursor.byte();
    result[i] = (current & (0x80 >> (i % 8))) != 0;
  }
  return result;
}

// A nonzero first byte means that all items are defined and no vector follows; zero means that the
// bit vector comes next.
std::vector<bool> defined_bits(Cursor& cursor, std::uint64_t count) {
  if (cursor.byte() != 0) return std::vector<bool>(bounded(count), true);
  return bits(cursor, count);
}

// The checksums are not kept, but their bytes must still be consumed or the next tag would be read
// from the wrong place. Only items marked as defined have four bytes stored.
void skip_digests(Cursor& cursor, std::uint64_t count) {
  for (bool defined : defined_bits(cursor, count)) {
    if (defined) cursor.u32();
  }
}

// The stream count comes before the properties and governs both the size list and the digest list.
void read_pack_info(Cursor& cursor, Streams& streams) {
  streams.pack_position = cursor.number();
  const std::uint64_t count = bounded(cursor.number());
  while (true) {
    const std::uint64_t id = cursor.number();
    if (id == kEnd) return;
    if (id == kSize) {
      for (std::uint64_t i = 0; i < count; ++i) streams.pack_sizes.push_back(cursor.number());
    } else if (id == kCrc) {
      skip_digests(cursor, count);
    } else {
      // Other properties carry their length first, so they can be stepped over without being
      // understood.
      cursor.take(cursor.number());
    }
  }
}

// Folder definitions come first and the unpack sizes of all folders follow in one run, so the
// sizes are filled in by a second loop over the same order.
void read_unpack_info(Cursor& cursor, Streams& streams) {
  if (cursor.number() != kFolder) throw Cursor::Overrun{};
  const std::uint64_t count = bounded(cursor.number());
  if (cursor.byte() != 0) throw Cursor::Overrun{};  // external folders are not written by any encoder
  for (std::uint64_t f = 0; f < count; ++f) {
    Folder folder;
    const std::uint64_t coders = bounded(cursor.number(), 64);
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
    for (std::uint64_t c = 0; c < coders; ++c) {
      const std::uint8_t flags = cursor.byte();
      Coder coder;
      // The low four bits of the flag byte give the length of the id, from 0 to 15 bytes.
      coder.id = std::string(cursor.take(flags & 0x0F));
      if ((flags & 0x10) != 0) {
        coder.inputs = bounded(cursor.number(), 64);
        coder.outputs = bounded(cursor.number(), 64);
      }
      if ((flags & 0x20) != 0) coder.properties = std::string(cursor.take(cursor.number()));
      inputs += coder.inputs;
      outputs += coder.outputs;
      folder.coders.push_back(std::move(coder));
    }
    // With no outputs, the outputs - 1 below would wrap around to a huge number.
    if (outputs == 0) throw Cursor::Overrun{};
    // There is one pair fewer than there are outputs, which leaves one output free as the folder's
    // result.
    for (std::uint64_t b = 0; b + 1 < outputs; ++b) {
      // Read in a statement of its own because the evaluation order of function arguments is
      // unspecified, and the in index is stored first.
      const std::uint64_t in = cursor.number();
      folder.bind_pairs.emplace_back(in, cursor.number());
    }
    // Inputs not fed by a bind pair come from packed streams. Two simple coders have 2 inputs and
    // 2 outputs, so 1 packed stream and no index list; one coder with 4 inputs and 1 output has 4,
    // and their indices are stored and skipped here.
    const std::uint64_t packed = inputs - (outputs - 1);
    if (packed > 1) {
      for (std::uint64_t p = 0; p < packed; ++p) cursor.number();
    }
    // Makes one slot per output now; the loop after the last folder walks these slots to know how
    // many sizes to read.
    folder.unpack_sizes.resize(outputs);
    streams.folders.push_back(std::move(folder));
  }
  if (cursor.number() != kCodersUnpackSize) throw Cursor::Overrun{};
  for (Folder& folder : streams.folders) {
    for (std::uint64_t& size : folder.unpack_sizes) size = cursor.number();
  }
  while (true) {
    const std::uint64_t id = cursor.number();
    if (id == kEnd) return;
    if (id == kCrc) {
      skip_digests(cursor, count);
    } else {
      cursor.take(cursor.number());
    }
  }
}

// Splits each folder's output into the streams of single files, so the folders and their sizes
// must have been read before. The last size of a folder is not stored but is what remains: with
// 100 bytes, three streams and stored sizes 30 and 50, the last is 20.
void read_substreams(Cursor& cursor, Streams& streams) {
  std::uint64_t id = cursor.number();
  if (id == kNumUnpackStream) {
    // Without this property each folder keeps its default of one stream.
    for (Folder& folder : streams.folders) folder.unpack_streams = bounded(cursor.number());
    id = cursor.number();
  }
  const bool sizes_given = id == kSize;
  for (const Folder& folder : streams.folders) {
    if (folder.unpack_streams == 0) continue;
    std::uint64_t sum = 0;
    for (std::uint64_t s = 1; s < folder.unpack_streams; ++s) {
      const std::uint64_t size = sizes_given ? cursor.number() : 0;
      streams.substream_sizes.push_back(size);
      sum += size;
    }
    const std::uint64_t total = folder.unpack_size();
    // A larger sum would make the subtraction below wrap into an enormous file size.
    if (sum > total) throw Cursor::Overrun{};
    streams.substream_sizes.push_back(total - sum);
  }
  // Without a size list, id already holds the next tag, and reading another number would lose it.
  if (sizes_given) id = cursor.number();
  while (id != kEnd) {
    if (id == kCrc) {
      std::uint64_t unknown = 0;
      for (const Folder& folder : streams.folders) unknown += folder.unpack_streams;
      skip_digests(cursor, unknown);
    } else {
      cursor.take(cursor.number());
    }
    id = cursor.number();
  }
}

// Serves the main streams, the additional streams and the description of an encoded header, which
// share one layout.
Streams read_streams(Cursor& cursor) {
  Streams streams;
  bool substreams = false;
  while (true) {
    const std::uint64_t id = cursor.number();
    if (id == kEnd) break;
    if (id == kPackInfo) {
      read_pack_info(cursor, streams);
    } else if (id == kUnpackInfo) {
      read_unpack_info(cursor, streams);
    } else if (id == kSubStreamsInfo) {
      read_substreams(cursor, streams);
      substreams = true;
    } else {
      // Sections at this level have no length in front, so an unknown one cannot be skipped.
      throw Cursor::Overrun{};
    }
  }
  // With no substreams section each folder is a single stream, which agrees with the default
  // unpack_streams of 1 that read_files counts by.
  if (!substreams) {
    for (const Folder& folder : streams.folders) streams.substream_sizes.push_back(folder.unpack_size());
  }
  return streams;
}

// Converts little-endian UTF-16 and replaces unpaired surrogates with U+FFFD. The bytes 3D D8 00
// DE form 0xD83D and 0xDE00, which give 0x10000 + 0xF400 + 0x200 = U+1F600. An odd last byte is
// dropped.
std::string utf16_name(std::string_view bytes) {
  std::string name;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // The following unit is not consumed, so the next pass converts it in its own right.
        unit = 0xFFFD;
      }
    } else if (unit >= 0xD800 && unit < 0xE000) {
      unit = 0xFFFD;
    }
    base::append_utf8(name, unit);
  }
  return name;
}

// Works in two passes: the properties are collected first, then files are paired with stream
// sizes, because which files have data is known only once the vectors are read.
Header read_files(Cursor& cursor, const Streams& streams) {
  Header header;
  header.folder_count = static_cast<std::uint32_t>(streams.folders.size());
  const std::uint64_t count = bounded(cursor.number());
  header.files.resize(count);
  std::vector<bool> empty_stream(count, false);
  std::vector<bool> empty_file;
  std::vector<bool> anti;
  while (true) {
    const std::uint64_t id = cursor.number();
    if (id == kEnd) break;
    const std::uint64_t size = cursor.number();
    // Each property gets a cursor limited to its declared size. Unknown properties and leftover
    // bytes are passed over, since the outer cursor has already moved on.
    Cursor body(cursor.take(size));
    // The empty-file and anti vectors hold one bit per entry without a stream, not per file, so
    // they can be sized only after the empty-stream vector has been read.
    std::uint64_t empty_count = 0;
    for (bool empty : empty_stream) empty_count += empty ? 1 : 0;
    if (id == kEmptyStream) {
      empty_stream = bits(body, count);
    } else if (id == kEmptyFile) {
      empty_file = bits(body, empty_count);
    } else if (id == kAnti) {
      anti = bits(body, empty_count);
    } else if (id == kName) {
      if (body.byte() != 0) throw Cursor::Overrun{};
      // The subtraction cannot wrap, because byte() has just succeeded and size is therefore at
      // least 1.
      const std::string_view all = body.take(size - 1);
      std::size_t start = 0;
      for (std::uint64_t f = 0; f < count; ++f) {
        // Steps by whole units so that zero bytes of two neighbours are not taken for the
        // terminator. "A" followed by U+0100 is 41 00 00 01, where the middle zeros belong to
        // different characters.
        std::size_t end = start;
        while (end + 1 < all.size() && !(all[end] == 0 && all[end + 1] == 0)) end += 2;
        if (end + 1 >= all.size()) throw Cursor::Overrun{};
        header.files[f].name = utf16_name(all.substr(start, end - start));
        start = end + 2;
      }
    } else if (id == kMTime || id == kAttributes) {
      const std::vector<bool> defined = defined_bits(body, count);
      if (body.byte() != 0) throw Cursor::Overrun{};
      for (std::uint64_t f = 0; f < count; ++f) {
        // Undefined entries have no value stored, so nothing may be read for them and the optional
        // stays empty.
        if (!defined[f]) continue;
        if (id == kMTime) {
          header.files[f].modified = body.u64();
        } else {
          header.files[f].attributes = body.u32();
        }
      }
    }
  }
  // Two separate counters run along the file list: one over entries without a stream, the other
  // over entries with one.
  std::size_t empty_index = 0;
  std::size_t stream_index = 0;
  std::uint32_t folder = 0;
  std::uint64_t left_in_folder = streams.folders.empty() ? 0 : streams.folders[0].unpack_streams;
  for (std::uint64_t f = 0; f < count; ++f) {
    File& file = header.files[f];
    if (empty_stream[f]) {
      // Either vector may be absent or too short, which counts as false. An entry without a stream
      // is thus a directory unless its empty-file bit is set.
      const bool is_empty_file = empty_index < empty_file.size() && empty_file[empty_index];
      file.is_anti = empty_index < anti.size() && anti[empty_index];
      file.is_dir = !is_empty_file;
      ++empty_index;
      continue;
    }
    // Loops because a folder may have no streams at all. With stream counts 2, 0 and 1, the first
    // two files land in folder 0 and the third in folder 2.
    while (left_in_folder == 0 && folder < streams.folders.size()) {
      ++folder;
      left_in_folder = folder < streams.folders.size() ? streams.folders[folder].unpack_streams : 0;
    }
    if (stream_index >= streams.substream_sizes.size()) throw Cursor::Overrun{};
    file.has_stream = true;
    file.size = streams.substream_sizes[stream_index++];
    if (folder < streams.folders.size()) file.folder = folder;
    --left_in_folder;
  }
  return header;
}

/// Decodes an encoded header: one LZMA block.
base::Result<std::string> decode_header(ArchiveFile& archive, const Streams& streams) {
  if (streams.folders.size() != 1 || streams.pack_sizes.empty()) return base::fail(damaged());
  const Folder& folder = streams.folders[0];
  // Runs before the check for a single coder, so an encrypted header gets its own message instead
  // of the general one about compression.
  for (const Coder& coder : folder.coders) {
    if (coder.id == std::string("\x06\xF1\x07\x01", 4)) {
      return base::fail(base::ErrorKind::unsupported, "The archive header is encrypted, but currently not supported");
    }
  }
  if (folder.coders.size() != 1 || folder.coders[0].id != std::string("\x03\x01\x01", 3) ||
      folder.coders[0].properties.size() != 5) {
    return base::fail(base::ErrorKind::unsupported, "unsupported 7z header compression");
  }
  const std::uint64_t packed = streams.pack_sizes[0];
  const std::uint64_t size = folder.unpack_size();
  if (packed > kMaxHeader || size > kMaxHeader) return base::fail(damaged());
  std::string input(packed, '\0');
  archive.seek(32 + streams.pack_position);
  auto got = read_full(archive, input.data(), input.size());
  if (!got) return base::fail(std::move(got.error()));
  if (*got != input.size()) return base::fail(damaged());
  // The second element marks the end of the filter chain, as liblzma requires.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  const auto* props = reinterpret_cast<const std::uint8_t*>(folder.coders[0].properties.data());
  if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK) return base::fail(damaged());
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&stream, filters);
  // The options were allocated by lzma_properties_decode and are not needed once the decoder is
  // set up. Freeing them before init is tested covers both outcomes.
  free(filters[0].options);
  if (init != LZMA_OK) return base::fail(damaged());
  std::string output(size, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  stream.avail_in = input.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(output.data());
  stream.avail_out = output.size();
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK && stream.avail_out > 0) status = lzma_code(&stream, LZMA_RUN);
  const bool complete = stream.avail_out == 0;
  lzma_end(&stream);
  if (!complete || (status != LZMA_OK && status != LZMA_STREAM_END)) return base::fail(damaged());
  return output;
}

}  // namespace

base::Result<Header> read_header(ArchiveFile& file) {
  char start[32];
  file.seek(0);
  auto got = read_full(file, start, sizeof start);
  if (!got) return base::fail(std::move(got.error()));
  if (*got != sizeof start || std::memcmp(start, "7z\xBC\xAF\x27\x1C", 6) != 0) {
    return base::fail(base::ErrorKind::invalid_input, "Not a 7-Zip archive");
  }
  // Starts after the 6-byte signature and two bytes that are not examined. The first checksum
  // covers the 20 bytes after it: offset (8), size (8) and the header's own checksum (4).
  Cursor fixed(std::string_view(start + 8, 24));
  const std::uint32_t start_crc = fixed.u32();
  if (crc32(0, reinterpret_cast<const Bytef*>(start + 12), 20) != start_crc) return base::fail(damaged());
  const std::uint64_t offset = fixed.u64();
  const std::uint64_t size = fixed.u64();
  const std::uint32_t crc = fixed.u32();
  // The offset bound keeps 32 + offset from wrapping in the seek below.
  if (size > kMaxHeader || offset > UINT64_MAX - 32) return base::fail(damaged());
  std::string data(size, '\0');
  file.seek(32 + offset);
  got = read_full(file, data.data(), data.size());
  if (!got) return base::fail(std::move(got.error()));
  if (*got != size || crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size)) != crc) {
    return base::fail(damaged());
  }
  try {
    // A decoded header may itself be encoded, so each round peels one layer. Up to three encoded
    // layers before the plain header are accepted; beyond that the loop runs out and the archive
    // counts as damaged.
    for (int rounds = 0; rounds < 4; ++rounds) {
      Cursor cursor(data);
      // An empty header block means an archive without entries. The test is on the stored size, so
      // an encoded header that decodes to nothing fails in number() instead.
      if (size == 0) return Header{};
      const std::uint64_t id = cursor.number();
      if (id == kEncodedHeader) {
        const Streams streams = read_streams(cursor);
        auto decoded = decode_header(file, streams);
        if (!decoded) return base::fail(std::move(decoded.error()));
        // Replaces the bytes the cursor looks at, so the cursor must not be used after this; the
        // next round makes a new one.
        data = std::move(*decoded);
        continue;
      }
      if (id != kHeader) return base::fail(damaged());
      Streams streams;
      std::uint64_t next = cursor.number();
      // The optional sections come in a fixed order, and next always holds a tag that has been
      // read but not yet handled.
      if (next == kArchiveProperties) {
        while (cursor.number() != kEnd) cursor.take(cursor.number());
        next = cursor.number();
      }
      if (next == kAdditionalStreams) {
        // Parsed only to move the cursor past the section; the result is dropped.
        read_streams(cursor);
        next = cursor.number();
      }
      if (next == kMainStreams) {
        streams = read_streams(cursor);
        next = cursor.number();
      }
      if (next == kFilesInfo) return read_files(cursor, streams);
      return Header{};
    }
  } catch (const Cursor::Overrun&) {
  }
  return base::fail(damaged());
}

namespace {

/// Entry bytes as libarchive decodes them; owns the libarchive reader.
class EntryReader final : public vfs::ByteReader {
 public:
  // Takes ownership of the handle, so callers must not free it themselves.
  explicit EntryReader(struct archive* archive) : archive_(archive) {}
  ~EntryReader() override { archive_read_free(archive_); }
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    // Reads from whichever entry the archive is positioned on, and gives 0 at that entry's end.
    // That is why one reader can serve a whole walk.
    const la_ssize_t got = archive_read_data(archive_, buffer, size);
    if (got < 0) return base::fail(base::ErrorKind::invalid_input, error_text(archive_));
    return static_cast<std::size_t>(got);
  }
  static std::string error_text(struct archive* archive) {
    const char* text = archive_error_string(archive);
    return text != nullptr ? text : "7z decoding failed";
  }

 private:
  struct archive* archive_;
};

}  // namespace

base::Result<std::unique_ptr<vfs::ByteReader>> open_entry(const std::string& path, std::uint64_t index) {
  struct archive* archive = archive_read_new();
  archive_read_support_format_7zip(archive);
  // Made before the file is opened, so every early return below frees the handle through the
  // reader.
  auto reader = std::make_unique<EntryReader>(archive);
  if (archive_read_open_filename(archive, path.c_str(), 8192) != ARCHIVE_OK) {
    return base::fail(base::ErrorKind::invalid_input, EntryReader::error_text(archive));
  }
  struct archive_entry* entry = nullptr;
  for (std::uint64_t at = 0;; ++at) {
    const int status = archive_read_next_header(archive, &entry);
    if (status == ARCHIVE_EOF) return base::fail(base::ErrorKind::not_found, "member missing from its block");
    // A warning still leaves a usable header, so only worse results stop the search.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return base::fail(base::ErrorKind::invalid_input, EntryReader::error_text(archive));
    }
    if (at == index) return std::unique_ptr<vfs::ByteReader>(std::move(reader));
  }
}

base::Status walk_entries(const std::string& path,
                          const std::function<base::Status(std::uint64_t index, vfs::ByteReader& data)>& visit) {
  struct archive* archive = archive_read_new();
  archive_read_support_format_7zip(archive);
  // One reader is shared by all visits and dies with this function, so a visitor must not keep the
  // reference.
  EntryReader reader(archive);
  if (archive_read_open_filename(archive, path.c_str(), 8192) != ARCHIVE_OK) {
    return base::fail(base::ErrorKind::invalid_input, EntryReader::error_text(archive));
  }
  struct archive_entry* entry = nullptr;
  for (std::uint64_t index = 0;; ++index) {
    const int status = archive_read_next_header(archive, &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return base::fail(base::ErrorKind::invalid_input, EntryReader::error_text(archive));
    }
    // A visitor may leave data unread, as the next header call skips the rest.
    if (auto visited = visit(index, reader); !visited) return visited;
  }
}

}  // namespace archive_formats::sevenz

namespace archive_formats::archive_reader {

// Bits 16 and up of the attributes are read as a Unix mode. With 0xA1FF8000 the type bits are
// 0120000, neither directory nor regular file, so the member is special; a type of 0 falls back to
// the is_dir flag.
ArchiveMember sevenz_member(const sevenz::File& file) {
  ArchiveMember member;
  member.name = file.name;
  member.size = file.size;
  if (file.is_anti) {
    member.kind = MemberKind::special;
  } else if (file.attributes && (((*file.attributes & 0x400) != 0) ||
                                 [&] {
                                   const std::uint32_t type = (*file.attributes >> 16) & 0170000;
                                   return type != 0 && type != 040000 && type != 0100000;
                                 }())) {
    member.kind = MemberKind::special;
  } else {
    member.kind = file.is_dir ? MemberKind::directory : MemberKind::file;
  }
  // Moves the 1601-based time to the 1970 epoch; earlier times leave modified unset.
  constexpr std::uint64_t kEpoch = 116'444'736'000'000'000;
  if (file.modified && *file.modified >= kEpoch) {
    const std::uint64_t since = *file.modified - kEpoch;
    // Converts 100 ns units to milliseconds: 15,000,000 units give 1 * 1000 + 500 = 1500.
    member.modified = static_cast<std::int64_t>(since / 10'000'000 * 1000 + since % 10'000'000 / 10'000);
  }
  // Permission bits count only when 0x8000 is set: 0x81A48000 gives mode 0644.
  if (file.attributes && (*file.attributes & 0x8000) != 0) member.mode = (*file.attributes >> 16) & 07777;
  return member;
}

}  // namespace archive_formats::archive_reader
