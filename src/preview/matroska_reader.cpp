/*
 * Walks a Matroska or WebM file element by element and hands out its frames one at a time. open()
 * checks the EBML header, finds the first Segment and reads its Info and Tracks, leaving position_
 * at the first Cluster; next_frame() goes on from there, holding one block's frames at a time in
 * pending_. File data is bounded twice: declared sizes are checked against limits or the bytes
 * left before a buffer is made, and element heads are read only below length_. A file that stops
 * early ends the frames quietly in most places, while malformed content gives an error. The
 * methods share one file position, so a seek comes before each read.
 */
#include "preview/matroska_reader_internal.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>

#include "os/file_errors.h"
#include "os/files.h"

namespace video_thumb::matroska {
namespace {

// Element ids are written here with their length marker still in place, which is how parse_varint
// returns them when keep_marker is true: the bytes 42 82 give 0x4282.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kDocType = 0x4282;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kCodecPrivate = 0x63A2;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kClusterTimestamp = 0xE7;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kTags = 0x1254C367;
constexpr std::uint32_t kAttachments = 0x1941A469;
constexpr std::uint32_t kChapters = 0x1043A770;

constexpr std::size_t kEbmlHeaderLimit = 4096;

base::Error damaged() { return {base::ErrorKind::invalid_input, std::string(kDamaged)}; }
base::Error not_matroska() { return {base::ErrorKind::invalid_input, std::string(kNotMatroska)}; }

/// The Segment's own children: met inside a Cluster of unknown size, they end it.
bool is_segment_child(std::uint32_t id) {
  return id == kCluster || id == kCues || id == kTags || id == kAttachments || id == kChapters || id == kInfo ||
         id == kTracks || id == kSeekHead;
}

/// A variable-length number of 1 to 8 bytes: the count of leading zero bits of the first byte tells the
/// length. An id keeps its length marker; a size drops it, and a size of all ones is "unknown".
struct VarInt {
  // With the marker dropped, at most 56 bits are left for the number, so a size added to a file
  // position stays far from overflowing 64 bits.
  std::uint64_t value = 0;
  std::size_t length = 0;
  bool all_ones = false;
};

// Gives nothing when the data is empty, ends inside the number, or needs more than `max_length`
// bytes. For the size bytes 40 02, the first byte has one leading zero bit, so the length is 2;
// the mask 0x3F removes the marker and the value is 2.
std::optional<VarInt> parse_varint(std::string_view data, std::size_t max_length, bool keep_marker) {
  if (data.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(data[0]);
  // A zero first byte has no marker within its eight bits, so it would mean a length of 9, which
  // no number here may have.
  if (first == 0) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(std::countl_zero(first)) + 1;
  if (length > max_length || length > data.size()) return std::nullopt;
  VarInt out;
  out.length = length;
  std::uint64_t value = keep_marker ? first : (first & (0xFFu >> length));
  // Compares the first byte's value bits with all ones. For a first byte of 0x01 no value bits
  // remain, so this starts out true and the seven bytes that follow decide.
  bool all_ones = value == (0xFFu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    value = value << 8 | byte;
    all_ones = all_ones && byte == 0xFF;
  }
  out.value = value;
  out.all_ones = !keep_marker && all_ones;
  return out;
}

// The body is a view into the buffer given to elements_of, so that buffer must outlive the
// element.
struct Element {
  std::uint32_t id = 0;
  std::string_view body;
};

/// The children of an element held in memory. Unknown sizes are not allowed there.
base::Result<std::vector<Element>> elements_of(std::string_view data) {
  std::vector<Element> elements;
  std::size_t at = 0;
  while (at < data.size()) {
    // Ids are held to 4 bytes, which is what lets them fit the 32-bit field of Element.
    const auto id = parse_varint(data.substr(at), 4, /*keep_marker=*/true);
    if (!id) return base::fail(damaged());
    const auto size = parse_varint(data.substr(at + id->length), 8, /*keep_marker=*/false);
    if (!size || size->all_ones) return base::fail(damaged());
    const std::size_t body = at + id->length + size->length;
    // Compares with the bytes left instead of adding the size to `body`. The subtraction can't
    // wrap, because both numbers were parsed from inside `data`.
    if (size->value > data.size() - body) return base::fail(damaged());
    elements.push_back({static_cast<std::uint32_t>(id->value), data.substr(body, size->value)});
    at = body + size->value;
  }
  return elements;
}

// Big-endian, of 0 to 8 bytes; an empty body reads as 0, and a longer one gives nothing.
std::optional<std::uint64_t> unsigned_of(std::string_view body) {
  if (body.size() > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : body) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// Only 4-byte and 8-byte bodies carry bits, and an empty one means 0.0. Both lengths are within
// what unsigned_of accepts, so its result can be dereferenced unchecked.
std::optional<double> float_of(std::string_view body) {
  if (body.size() == 4) {
    const auto bits = static_cast<std::uint32_t>(*unsigned_of(body));
    return static_cast<double>(std::bit_cast<float>(bits));
  }
  if (body.size() == 8) return std::bit_cast<double>(*unsigned_of(body));
  if (body.empty()) return 0.0;
  return std::nullopt;
}

// Returns the entries in file order. Unknown fields are passed over, and where a field is repeated
// in an entry the last one stays. One malformed entry fails the whole list.
base::Result<std::vector<TrackEntry>> parse_tracks(std::string_view body) {
  auto entries = elements_of(body);
  if (!entries) return base::fail(std::move(entries.error()));
  std::vector<TrackEntry> tracks;
  for (const Element& entry : *entries) {
    if (entry.id != kTrackEntry) continue;
    auto fields = elements_of(entry.body);
    if (!fields) return base::fail(std::move(fields.error()));
    TrackEntry track;
    for (const Element& field : *fields) {
      if (field.id == kTrackNumber || field.id == kTrackType) {
        const auto value = unsigned_of(field.body);
        if (!value) return base::fail(damaged());
        (field.id == kTrackNumber ? track.number : track.type) = *value;
      } else if (field.id == kCodecId) {
        // The text is cut at its first NUL, since strings may be padded with zeros; without a NUL,
        // find returns npos and the whole body is kept. The private data below is binary and is
        // kept in full.
        track.codec_id = std::string(field.body.substr(0, field.body.find('\0')));
      } else if (field.id == kCodecPrivate) {
        track.codec_private = std::string(field.body);
      }
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

/// The frame sizes of a laced block's payload (after its lace header, whose length is put in `header`).
std::optional<std::vector<std::uint64_t>> lace_sizes(std::string_view payload, int lacing, std::size_t& header) {
  if (payload.empty()) return std::nullopt;
  // The stored byte is the number of frames less one, so 2 means three frames and a lace holds 1
  // to 256.
  const std::size_t count = static_cast<unsigned char>(payload[0]) + std::size_t(1);
  std::size_t at = 1;
  std::vector<std::uint64_t> sizes;
  std::uint64_t known = 0;
  if (lacing == 1) {  // Xiph: each size but the last as a run of 255s and a final byte
    for (std::size_t i = 0; i + 1 < count; ++i) {
      std::uint64_t size = 0;
      while (true) {
        if (at >= payload.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(payload[at++]);
        size += byte;
        // A byte below 255 ends the run, so 255, 45 is a size of 300, and a size of exactly 255
        // needs a closing 0.
        if (byte != 255) break;
      }
      sizes.push_back(size);
      known += size;
    }
  } else if (lacing == 3) {  // EBML: the first size, then signed differences to the previous one
    std::int64_t previous = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const auto number = parse_varint(payload.substr(at), 8, /*keep_marker=*/false);
      if (!number) return std::nullopt;
      std::int64_t size = static_cast<std::int64_t>(number->value);
      if (i > 0) {
        // The bias makes the stored number signed, and it depends on the length: 63 for one byte,
        // 8191 for two. The byte C1 holds 65, so the difference is +2 and a previous size of 100
        // becomes 102.
        const std::int64_t bias = (std::int64_t(1) << (7 * number->length - 1)) - 1;
        size = previous + (static_cast<std::int64_t>(number->value) - bias);
      }
      if (size < 0) return std::nullopt;
      at += number->length;
      sizes.push_back(static_cast<std::uint64_t>(size));
      known += static_cast<std::uint64_t>(size);
      previous = size;
      // Stopping as soon as the sum passes the payload keeps both the sum and the next difference
      // within range, however many sizes follow.
      if (known > payload.size()) return std::nullopt;
    }
  } else {  // fixed: the rest split evenly
    const std::uint64_t rest = payload.size() - at;
    // A payload of 301 bytes with a count of 3 leaves 300 after the count byte, or 100 for each
    // frame; a remainder makes the lace invalid.
    if (rest % count != 0) return std::nullopt;
    header = at;
    return std::vector<std::uint64_t>(count, rest / count);
  }
  if (known > payload.size() - at) return std::nullopt;
  // The last frame's size isn't stored; it takes what is left. With a payload of 1000, a lace
  // header of 4 and 600 bytes already given out, it is 396. The check above keeps this from
  // wrapping below zero.
  sizes.push_back(payload.size() - at - known);
  header = at;
  return sizes;
}

}  // namespace

base::Result<MatroskaFile> MatroskaFile::open(const std::string& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  // The type is looked at before the open, as opening a named pipe can wait for a writer. A failed
  // lookup isn't reported here: the open that follows decides.
  if (!code && !std::filesystem::is_regular_file(status)) {
    return base::fail(base::ErrorKind::invalid_input, "Not a regular file");
  }
  auto opened = archive_formats::ArchiveFile::open(path);
  if (!opened) return base::fail(std::move(opened.error()));
  auto described = os::stat_fd((*opened)->fd());
  if (!described) return base::fail(base::Error{os::error_kind(described.error()), os::file_error_text(described.error())});
  MatroskaFile file(std::move(*opened));
  // The length is taken once, and the later bounds rest on it; bytes appended after this point
  // aren't seen.
  file.length_ = described->size;

  auto head = file.read_head(0);
  if (!head) return base::fail(std::move(head.error()));
  if (!*head || (*head)->id != kEbmlHeader || !(*head)->size || *(*head)->size > kEbmlHeaderLimit) {
    return base::fail(not_matroska());
  }
  std::string header(*(*head)->size, '\0');
  file.file_->seek((*head)->body);
  auto got = archive_formats::read_full(*file.file_, header.data(), header.size());
  if (!got) return base::fail(std::move(got.error()));
  if (*got < header.size()) return base::fail(not_matroska());
  auto fields = elements_of(header);
  if (!fields) return base::fail(not_matroska());
  for (const Element& field : *fields) {
    // Only a DocType with another value refuses the file; a header that has none is let through.
    if (field.id == kDocType && field.body != "matroska" && field.body != "webm") return base::fail(not_matroska());
  }
  // Past the EBML header: the first Segment, whatever stands before it.
  std::uint64_t position = (*head)->body + header.size();
  while (true) {
    auto element = file.read_head(position);
    if (!element) return base::fail(std::move(element.error()));
    if (!*element) return base::fail(not_matroska());
    if ((*element)->id == kSegment) {
      const std::uint64_t body = (*element)->body;
      const std::uint64_t size = (*element)->size.value_or(file.length_ - body);
      // An unknown size reaches to the end of the file, and an overlong one is cut back to it.
      // With a length of 1000 and a body at 50, a size of 900 ends at 950 and a size of 2000 ends
      // at 1000. This must be set before read_segment_header, whose loop runs up to it.
      file.segment_end_ = size > file.length_ - body ? file.length_ : body + size;
      if (auto read = file.read_segment_header(body); !read) return base::fail(std::move(read.error()));
      return file;
    }
    // Without a size there is no telling where the next element starts, so the search for a
    // Segment can't go on.
    if (!(*element)->size) return base::fail(not_matroska());
    position = (*element)->body + *(*element)->size;
  }
}

// Three outcomes: a head; an empty optional at the end of the file or when it stops inside a head;
// an error when enough bytes were there but don't form one. It moves the file position, so callers
// seek again before reading the body.
base::Result<std::optional<MatroskaFile::ElementHead>> MatroskaFile::read_head(std::uint64_t position) {
  if (position >= length_) return std::optional<ElementHead>();
  // The longest head: 4 bytes of id and 8 of size.
  char bytes[12];
  file_->seek(position);
  auto got = archive_formats::read_full(*file_, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(12, length_ - position)));
  if (!got) return base::fail(std::move(got.error()));
  const std::string_view data(bytes, *got);
  const auto id = parse_varint(data, 4, /*keep_marker=*/true);
  if (!id) {
    if (data.size() < 4) return std::optional<ElementHead>();  // cut short
    return base::fail(damaged());
  }
  const auto size = parse_varint(data.substr(id->length), 8, /*keep_marker=*/false);
  if (!size) {
    if (data.size() < 12) return std::optional<ElementHead>();
    return base::fail(damaged());
  }
  ElementHead head;
  head.id = static_cast<std::uint32_t>(id->value);
  // An unknown size leaves the field empty, and callers must handle that before they compute an
  // end from it.
  if (!size->all_ones) head.size = size->value;
  head.body = position + id->length + size->length;
  return std::optional<ElementHead>(head);
}

// Fills in the tracks, timestamp scale and duration, then sets position_ for next_frame. It stops
// once it has both the Tracks and a Cluster, so an Info that comes after both isn't read.
base::Status MatroskaFile::read_segment_header(std::uint64_t position) {
  bool have_tracks = false;
  std::optional<std::uint64_t> first_cluster;
  while (position < segment_end_) {
    auto head = read_head(position);
    if (!head) return base::fail(std::move(head.error()));
    if (!*head) break;
    const ElementHead& element = **head;
    if (element.id == kCluster) {
      if (!first_cluster) first_cluster = position;
      // A Cluster met before the Tracks is remembered and stepped over to look for them further
      // on, which needs its size.
      if (have_tracks || !element.size) break;
    } else if (element.id == kInfo || element.id == kTracks) {
      if (!element.size) return base::fail(damaged());
      // Checked before the buffer is made, so a huge declared size costs no memory.
      if (*element.size > kHeaderLimit) return base::fail(base::ErrorKind::limit, std::string(kHeaderTooLarge));
      if (*element.size > length_ - element.body) break;  // cut short
      std::string body(*element.size, '\0');
      file_->seek(element.body);
      auto got = archive_formats::read_full(*file_, body.data(), body.size());
      if (!got) return base::fail(std::move(got.error()));
      if (element.id == kTracks) {
        auto tracks = parse_tracks(body);
        if (!tracks) return base::fail(std::move(tracks.error()));
        tracks_ = std::move(*tracks);
        have_tracks = true;
      } else {
        auto fields = elements_of(body);
        if (!fields) return base::fail(std::move(fields.error()));
        for (const Element& field : *fields) {
          if (field.id == kTimestampScale) {
            const auto scale = unsigned_of(field.body);
            if (!scale || *scale == 0) return base::fail(damaged());
            timestamp_scale_ = *scale;
          } else if (field.id == kDuration) {
            duration_ = float_of(field.body);
            if (!duration_) return base::fail(damaged());
          }
        }
      }
    }
    if (!element.size) break;
    position = element.body + *element.size;
    if (have_tracks && first_cluster) break;
  }
  // Without a Cluster this is the Segment's end, and the first next_frame reports that there are
  // no frames.
  position_ = first_cluster.value_or(segment_end_);
  return {};
}

// An empty optional means no more frames. Frames of tracks other than `track` are returned too,
// but with no data. Each turn of the loop hands out a queued frame or handles one element; a block
// only fills the queue, which the next turn empties.
base::Result<std::optional<Frame>> MatroskaFile::next_frame(std::uint64_t track) {
  while (true) {
    if (!pending_.empty()) {
      Frame frame = std::move(pending_.front());
      pending_.pop_front();
      return std::optional<Frame>(std::move(frame));
    }
    if (cluster_end_ && position_ >= *cluster_end_) cluster_end_.reset();
    if (position_ >= segment_end_) return std::optional<Frame>();
    auto head = read_head(position_);
    if (!head) return base::fail(std::move(head.error()));
    if (!*head) return std::optional<Frame>();
    const ElementHead element = **head;
    if (cluster_end_ && is_segment_child(element.id)) {
      // position_ stays put, so the next turn reads the same head again, now outside a Cluster,
      // and a new Cluster is then entered.
      cluster_end_.reset();  // the end of a Cluster of unknown size
      continue;
    }
    if (!cluster_end_ && element.id == kCluster) {
      // An unknown size gets an end that is never reached; a Segment child or the Segment's end
      // closes such a Cluster instead.
      cluster_end_ = element.size ? element.body + *element.size : std::numeric_limits<std::uint64_t>::max();
      // Reset so that blocks standing before this Cluster's own timestamp don't take over the
      // previous Cluster's time.
      cluster_timestamp_ = 0;
      position_ = element.body;
      continue;
    }
    if (!element.size) {
      if (cluster_end_ && element.id == kBlockGroup) return base::fail(damaged());
      return std::optional<Frame>();  // nothing of unknown size can be passed over
    }
    const std::uint64_t size = *element.size;
    const std::uint64_t end = element.body + size;
    if (size > length_ - std::min(length_, element.body)) return std::optional<Frame>();  // cut short
    // Moves past the element before its content is handled, so each `continue` below goes on with
    // the next one.
    position_ = end;
    if (!cluster_end_) continue;
    if (element.id == kClusterTimestamp) {
      // At most 8 bytes are set aside whatever size is declared; a larger size is refused after
      // the read.
      std::string body(static_cast<std::size_t>(std::min<std::uint64_t>(size, 8)), '\0');
      file_->seek(element.body);
      auto got = archive_formats::read_full(*file_, body.data(), body.size());
      if (!got) return base::fail(std::move(got.error()));
      const auto value = unsigned_of(body);
      if (size > 8 || !value) return base::fail(damaged());
      // Capped at half the signed range so that adding a block's 16-bit offset can't overflow.
      cluster_timestamp_ = static_cast<std::int64_t>(std::min<std::uint64_t>(*value, std::numeric_limits<std::int64_t>::max() / 2));
    } else if (element.id == kSimpleBlock || element.id == kBlockGroup) {
      std::uint64_t block = element.body;
      std::uint64_t block_size = size;
      if (element.id == kBlockGroup) {
        // The group's first Block; a group without one holds no frame.
        std::uint64_t at = element.body;
        bool found = false;
        while (at < end) {
          auto child = read_head(at);
          if (!child) return base::fail(std::move(child.error()));
          if (!*child || !(*child)->size || (*child)->body + *(*child)->size > end) return base::fail(damaged());
          if ((*child)->id == kBlock) {
            block = (*child)->body;
            block_size = *(*child)->size;
            found = true;
            break;
          }
          at = (*child)->body + *(*child)->size;
        }
        if (!found) continue;
      }
      // A SimpleBlock starts as not key and its flag bit may change that. For a Block in a group
      // the bit isn't consulted, so the answer stays unknown.
      auto frames = read_block(block, block_size, element.id == kSimpleBlock ? KeyFlag::no : KeyFlag::unknown, track);
      if (!frames) return base::fail(std::move(frames.error()));
    }
  }
}

/// Reads one block and queues its frames; a SimpleBlock's flag 0x80 marks a key frame.
base::Result<bool> MatroskaFile::read_block(std::uint64_t position, std::uint64_t size, KeyFlag key,
                                            std::uint64_t track) {
  // Room for the longest block header: a track number of up to 8 bytes, a 2-byte time offset and 1
  // byte of flags.
  char head_bytes[11];
  file_->seek(position);
  auto got = archive_formats::read_full(*file_, head_bytes, static_cast<std::size_t>(std::min<std::uint64_t>(size, 11)));
  if (!got) return base::fail(std::move(got.error()));
  const std::string_view head(head_bytes, *got);
  const auto number = parse_varint(head, 8, /*keep_marker=*/false);
  if (!number || head.size() < number->length + 3) return base::fail(damaged());
  const auto high = static_cast<unsigned char>(head[number->length]);
  const auto low = static_cast<unsigned char>(head[number->length + 1]);
  // The offset is signed: the bytes FF FE mean -2, so a block in a Cluster at 1000 gets the time
  // 998.
  const auto relative = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
  const auto flags = static_cast<unsigned char>(head[number->length + 2]);
  if (key == KeyFlag::no && (flags & 0x80) != 0) key = KeyFlag::yes;
  Frame frame{number->value, cluster_timestamp_ + relative, key, {}};
  const std::uint64_t header = number->length + 3;
  if (number->value != track) {
    // The payload of another track is never read. Its block is queued as one frame without data,
    // even when it is laced.
    pending_.push_back(std::move(frame));
    return true;
  }
  const std::uint64_t payload_size = size - header;
  if (payload_size > kFrameLimit) return base::fail(base::ErrorKind::limit, std::string(kFrameTooLarge));
  std::string payload(payload_size, '\0');
  file_->seek(position + header);
  auto read = archive_formats::read_full(*file_, payload.data(), payload.size());
  if (!read) return base::fail(std::move(read.error()));
  if (*read < payload.size()) return base::fail(damaged());
  // Two bits choose the lacing: 0 none, 1 Xiph, 2 fixed, 3 EBML. Flags of 0x86 give 3, with the
  // key bit set as well.
  const int lacing = (flags >> 1) & 3;
  if (lacing == 0) {
    frame.data = std::move(payload);
    pending_.push_back(std::move(frame));
    return true;
  }
  std::size_t lace_header = 0;
  const auto sizes = lace_sizes(payload, lacing, lace_header);
  if (!sizes) return base::fail(damaged());
  std::size_t at = lace_header;
  for (std::uint64_t part : *sizes) {
    // Each frame of a lace copies the block's time and key flag; no separate times are worked out
    // for the later ones.
    Frame laced = frame;
    // The sizes from lace_sizes add up to exactly the payload after the lace header, so `at` ends
    // at the payload's end.
    laced.data = payload.substr(at, part);
    at += part;
    pending_.push_back(std::move(laced));
  }
  return true;
}

}  // namespace video_thumb::matroska
