/*
 * Finds the movie header among a file's top-level boxes, parses it into tracks and reads single
 * samples by number. Opening steps from box to box by size, loads the "moov" content and passes it
 * down through parse_movie, parse_track and parse_sample_table. Each level splits its bytes into
 * boxes that are views of that one buffer, while the tracks keep copies, so the buffer need not
 * outlive the parsing. read_sample then works from the tables: time runs give the start, chunk
 * runs the chunk, sizes the place in it. Broken structure gives the damaged-header error; an
 * absent box leaves its fields at their defaults.
 */
#include "preview/mp4_reader_internal.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "os/file_errors.h"
#include "os/files.h"

namespace video_thumb::mp4 {
namespace {

base::Error damaged() { return {base::ErrorKind::invalid_input, std::string(kDamagedHeader)}; }

/// Big-endian reads over a byte range; every read is checked against the end.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}

  std::size_t left() const { return data_.size() - at_; }
  // The count is compared with what is left, not added to the position first, so a huge count
  // cannot wrap. A failed skip or read leaves the position where it was.
  bool skip(std::size_t count) {
    if (count > left()) return false;
    at_ += count;
    return true;
  }
  // Takes the high byte first, so 00 00 01 02 gives 258. `width` must be at most 8 for the value
  // to fit; on failure `value` is not touched.
  bool number(std::size_t width, std::uint64_t& value) {
    if (width > left()) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(data_[at_ + i]);
    at_ += width;
    return true;
  }
  bool u32(std::uint32_t& value) {
    std::uint64_t wide = 0;
    if (!number(4, wide)) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
  }
  bool bytes(std::size_t count, std::string_view& out) {
    if (count > left()) return false;
    out = data_.substr(at_, count);
    at_ += count;
    return true;
  }
  std::string_view rest() const { return data_.substr(at_); }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// Both members are views into the data that was split, which must outlive the box.
struct Box {
  std::string_view type;
  std::string_view body;
};

/// The boxes that fill `data`. Fewer than 8 bytes left at the end are padding (QuickTime ends some lists
/// with a 32-bit zero), not a box.
base::Result<std::vector<Box>> boxes_of(std::string_view data) {
  std::vector<Box> boxes;
  Cursor cursor(data);
  while (cursor.left() >= 8) {
    // A box's size counts from its own first byte, header included, so the start is noted before
    // the header is read.
    const std::size_t start = data.size() - cursor.left();
    std::uint64_t size = 0;
    std::string_view type;
    cursor.number(4, size);
    cursor.bytes(4, type);
    std::uint64_t header = 8;
    // Size 1 says that a 64-bit size follows the type, which makes the header 16 bytes long; size
    // 0 stands for all that is left of the parent.
    if (size == 1) {
      if (!cursor.number(8, size)) return base::fail(damaged());
      header = 16;
    } else if (size == 0) {
      size = data.size() - start;
    }
    // A size below the header would wrap the subtraction in the next lines, and one above the rest
    // would reach outside the parent. With 20 bytes left, sizes 4 and 24 are refused, while 12
    // gives a body of 4 bytes.
    if (size < header || size > data.size() - start) return base::fail(damaged());
    boxes.push_back({type, data.substr(start + header, size - header)});
    cursor.skip(size - header);
  }
  return boxes;
}

// The first box of the type wins; later ones of the same type are ignored.
std::optional<std::string_view> child(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return box.body;
  }
  return std::nullopt;
}

// A missing box gives an empty list, not an error, so parse_track can go on down the levels and
// simply find nothing there.
base::Result<std::vector<Box>> children_of(const std::vector<Box>& boxes, std::string_view type) {
  const auto body = child(boxes, type);
  if (!body) return std::vector<Box>{};
  return boxes_of(*body);
}

/// A full box's table: version and flags, then a 32-bit count of entries of `width` bytes each.
bool table(std::string_view body, std::size_t width, std::uint32_t& count, Cursor& entries) {
  Cursor cursor(body);
  if (!cursor.skip(4) || !cursor.u32(count)) return false;
  entries = Cursor(cursor.rest());
  // Multiplied in 64 bits and checked before the callers size a vector by the count, so memory
  // stays in proportion to the bytes present. It is also why the callers read the rows without
  // testing each read. Bytes after the last row are allowed.
  return std::uint64_t(count) * width <= entries.left();
}

// Only the first set of each kind is kept, but every sequence set is stepped over, because the
// picture sets begin where that list ends.
base::Result<AvcConfig> parse_avc_config(std::string_view record) {
  AvcConfig config;
  Cursor cursor(record);
  std::uint64_t length_byte = 0;
  std::uint64_t count = 0;
  if (!cursor.skip(4) || !cursor.number(1, length_byte) || !cursor.number(1, count)) return base::fail(damaged());
  // The low two bits hold the length less one: 0xff gives 3 + 1 = 4.
  config.length_size = (length_byte & 3) + 1;
  // The count is in the low five bits, so 0xe1 means one set.
  for (std::uint64_t i = 0; i < (count & 0x1f); ++i) {
    std::uint64_t length = 0;
    std::string_view set;
    if (!cursor.number(2, length) || !cursor.bytes(length, set)) return base::fail(damaged());
    if (!config.sequence_parameters) config.sequence_parameters = std::string(set);
  }
  // A record that stops after the sequence sets is accepted, with the picture parameters left
  // unset.
  if (!cursor.number(1, count)) return config;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t length = 0;
    std::string_view set;
    if (!cursor.number(2, length) || !cursor.bytes(length, set)) return base::fail(damaged());
    if (!config.picture_parameters) config.picture_parameters = std::string(set);
  }
  return config;
}

/// The first `avc1` entry of a sample description, if any.
base::Result<std::optional<AvcConfig>> parse_sample_description(std::string_view body) {
  Cursor cursor(body);
  // Passes the version and flags and the 32-bit entry count; the entries are taken until the body
  // ends, not by that count.
  if (!cursor.skip(8)) return base::fail(damaged());
  auto entries = boxes_of(cursor.rest());
  if (!entries) return base::fail(std::move(entries.error()));
  for (const Box& entry : *entries) {
    if (entry.type != "avc1") continue;
    // A visual sample entry: 8 bytes of the sample entry and 70 of the picture's fields, then boxes.
    Cursor fields(entry.body);
    if (!fields.skip(78)) return base::fail(damaged());
    auto boxes = boxes_of(fields.rest());
    if (!boxes) return base::fail(std::move(boxes.error()));
    const auto record = child(*boxes, "avcC");
    // An `avc1` entry without its record still marks the track as `avc1`: the configuration is
    // present but holds no parameter sets, unlike the none returned when there is no such entry.
    if (!record) return AvcConfig{};
    auto config = parse_avc_config(*record);
    if (!config) return base::fail(std::move(config.error()));
    return std::optional<AvcConfig>(std::move(*config));
  }
  return std::optional<AvcConfig>();
}

// Each table is optional. On an error the track stays partly filled, and parse_track drops it.
base::Status parse_sample_table(const std::vector<Box>& table_boxes, Track& track) {
  std::uint32_t count = 0;
  // A placeholder: `table` replaces it with a cursor at the first row before anything is read from
  // it.
  Cursor entries("");
  if (auto body = child(table_boxes, "stsd")) {
    auto avc = parse_sample_description(*body);
    if (!avc) return base::fail(std::move(avc.error()));
    track.avc = std::move(*avc);
  }
  if (auto body = child(table_boxes, "stts")) {
    if (!table(*body, 8, count, entries)) return base::fail(damaged());
    track.time_runs.resize(count);
    for (TimeRun& run : track.time_runs) entries.u32(run.count), entries.u32(run.delta);
  }
  if (auto body = child(table_boxes, "stss")) {
    if (!table(*body, 4, count, entries)) return base::fail(damaged());
    // Set even when the count is 0, so an empty list stays distinct from an absent box.
    track.sync_samples.emplace(count);
    for (std::uint32_t& number : *track.sync_samples) entries.u32(number);
  }
  if (auto body = child(table_boxes, "stsz")) {
    Cursor cursor(*body);
    if (!cursor.skip(4) || !cursor.u32(track.constant_sample_size) || !cursor.u32(track.sample_count)) {
      return base::fail(damaged());
    }
    // With a constant size there is no list to read, and `sample_sizes` stays empty.
    if (track.constant_sample_size == 0) {
      if (std::uint64_t(track.sample_count) * 4 > cursor.left()) return base::fail(damaged());
      track.sample_sizes.resize(track.sample_count);
      for (std::uint32_t& size : track.sample_sizes) cursor.u32(size);
    }
  } else if (auto compact = child(table_boxes, "stz2")) {
    Cursor cursor(*compact);
    std::uint64_t field = 0;
    // The width of a size, in bits, is the eighth byte, after the version, the flags and three
    // reserved bytes.
    if (!cursor.skip(7) || !cursor.number(1, field) || !cursor.u32(track.sample_count)) return base::fail(damaged());
    if (field != 4 && field != 8 && field != 16) return base::fail(damaged());
    // Rounded up to whole bytes: 3 samples of 4 bits need (12 + 7) / 8 = 2 bytes.
    if ((std::uint64_t(track.sample_count) * field + 7) / 8 > cursor.left()) return base::fail(damaged());
    track.sample_sizes.resize(track.sample_count);
    std::uint64_t pair = 0;
    for (std::uint32_t i = 0; i < track.sample_count; ++i) {
      std::uint64_t size = 0;
      if (field == 4) {
        // Two sizes share a byte, high half first: 0x35 gives 3 at an even index and 5 at the
        // next. `pair` is declared outside the loop to carry the byte over.
        if (i % 2 == 0) cursor.number(1, pair);
        size = i % 2 == 0 ? pair >> 4 : pair & 0x0f;
      } else {
        cursor.number(field / 8, size);
      }
      track.sample_sizes[i] = static_cast<std::uint32_t>(size);
    }
  }
  if (auto body = child(table_boxes, "stsc")) {
    if (!table(*body, 12, count, entries)) return base::fail(damaged());
    track.chunk_runs.resize(count);
    // The row's third field is not kept, but must be skipped to stay in step with the 12-byte
    // rows.
    for (ChunkRun& run : track.chunk_runs) entries.u32(run.first_chunk), entries.u32(run.samples_per_chunk), entries.skip(4);
  }
  if (auto body = child(table_boxes, "stco")) {
    if (!table(*body, 4, count, entries)) return base::fail(damaged());
    track.chunk_offsets.resize(count);
    // Widened into the same vector that "co64" fills, so read_sample need not know which box the
    // offsets came from.
    for (std::uint64_t& offset : track.chunk_offsets) entries.number(4, offset);
  } else if (auto wide = child(table_boxes, "co64")) {
    if (!table(*wide, 8, count, entries)) return base::fail(damaged());
    track.chunk_offsets.resize(count);
    for (std::uint64_t& offset : track.chunk_offsets) entries.number(8, offset);
  }
  return {};
}

base::Result<Track> parse_track(std::string_view body) {
  Track track;
  auto boxes = boxes_of(body);
  if (!boxes) return base::fail(std::move(boxes.error()));
  if (auto header = child(*boxes, "tkhd")) {
    Cursor cursor(*header);
    std::uint64_t version = 0;
    // Two times stand before the id, 8 bytes each in version 1 and 4 otherwise, hence 16 or 8
    // bytes to skip.
    if (!cursor.number(1, version) || !cursor.skip(3) || !cursor.skip(version == 1 ? 16 : 8) || !cursor.u32(track.id)) {
      return base::fail(damaged());
    }
  }
  auto media = children_of(*boxes, "mdia");
  if (!media) return base::fail(std::move(media.error()));
  if (auto header = child(*media, "mdhd")) {
    Cursor cursor(*header);
    std::uint64_t version = 0;
    // The same two times come first here, and the duration changes width with the version too.
    if (!cursor.number(1, version) || !cursor.skip(3) || !cursor.skip(version == 1 ? 16 : 8) ||
        !cursor.u32(track.time_scale) || !cursor.number(version == 1 ? 8 : 4, track.duration)) {
      return base::fail(damaged());
    }
  }
  auto information = children_of(*media, "minf");
  if (!information) return base::fail(std::move(information.error()));
  auto table_boxes = children_of(*information, "stbl");
  if (!table_boxes) return base::fail(std::move(table_boxes.error()));
  if (auto parsed = parse_sample_table(*table_boxes, track); !parsed) return base::fail(std::move(parsed.error()));
  return track;
}

}  // namespace

base::Result<std::vector<Track>> parse_movie(std::string_view movie) {
  auto boxes = boxes_of(movie);
  if (!boxes) return base::fail(std::move(boxes.error()));
  std::vector<Track> tracks;
  for (const Box& box : *boxes) {
    if (box.type != "trak") continue;
    // One damaged track fails the whole movie, whatever the other tracks hold.
    auto track = parse_track(box.body);
    if (!track) return base::fail(std::move(track.error()));
    tracks.push_back(std::move(*track));
  }
  return tracks;
}

base::Result<Mp4File> Mp4File::open(const std::string& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  // When the status cannot be had, the check is passed over and the open below decides the
  // outcome.
  if (!code && !std::filesystem::is_regular_file(status)) {
    return base::fail(base::ErrorKind::invalid_input, "Not a regular file");
  }
  auto file = archive_formats::ArchiveFile::open(path);
  if (!file) return base::fail(std::move(file.error()));
  auto described = os::stat_fd((*file)->fd());
  if (!described) return base::fail(base::Error{os::error_kind(described.error()), os::file_error_text(described.error())});
  // Taken from the open descriptor, so it belongs to the file being read even if the path is given
  // to another one.
  const std::uint64_t length = described->size;

  std::uint64_t position = 0;
  // `position` never passes `length`, since a box that would carry it further ends the loop, so
  // the difference cannot wrap.
  while (length - position >= 8) {
    char head[16];
    (*file)->seek(position);
    auto got = archive_formats::read_full(**file, head, 8);
    if (!got) return base::fail(std::move(got.error()));
    if (*got < 8) break;
    Cursor cursor(std::string_view(head, 8));
    std::uint64_t size = 0;
    std::string_view type;
    cursor.number(4, size);
    std::uint64_t header = 8;
    if (size == 1) {
      // Reads on from the first 8 bytes without a new seek.
      auto wide = archive_formats::read_full(**file, head + 8, 8);
      if (!wide) return base::fail(std::move(wide.error()));
      if (*wide < 8) break;
      Cursor large(std::string_view(head + 8, 8));
      large.number(8, size);
      header = 16;
    } else if (size == 0) {
      size = length - position;
    }
    // This also keeps the search moving: each turn advances by at least 8 bytes.
    if (size < header) return base::fail(damaged());
    if (std::string_view(head + 4, 4) == "moov") {
      // Tested before the file's length and before the allocation, so a huge claimed size is
      // reported as too large, not as damaged.
      if (size - header > kHeaderLimit) return base::fail(base::ErrorKind::limit, std::string(kHeaderTooLarge));
      if (size > length - position) return base::fail(damaged());
      std::string movie(size - header, '\0');
      (*file)->seek(position + header);
      auto read = archive_formats::read_full(**file, movie.data(), movie.size());
      if (!read) return base::fail(std::move(read.error()));
      if (*read < movie.size()) return base::fail(damaged());
      auto tracks = parse_movie(movie);
      if (!tracks) return base::fail(std::move(tracks.error()));
      return Mp4File(std::move(*file), length, std::move(*tracks));
    }
    // A box that claims to run past the end (a cut download) ends the search.
    if (size > length - position) break;
    // Other boxes are passed by their size alone; their content is not read, however large it is.
    position += size;
  }
  // An empty file, or one that ends inside a box header, comes here too.
  return base::fail(damaged());
}

std::optional<std::uint64_t> Mp4File::start_time(const Track& track, std::uint32_t number) {
  if (number == 0 || number > track.sample_count) return std::nullopt;
  // Adds up the durations of the samples before this one. With runs of 3 samples of 100 and 2 of
  // 50, sample 5 has 4 before it and starts at 3 * 100 + 1 * 50 = 350. Sample 1 starts at 0 even
  // without runs.
  std::uint64_t before = number - 1;
  unsigned __int128 time = 0;
  for (const TimeRun& run : track.time_runs) {
    const std::uint64_t taken = std::min<std::uint64_t>(before, run.count);
    time += static_cast<unsigned __int128>(taken) * run.delta;
    before -= taken;
    if (before == 0) break;
  }
  // The runs end before the sample is reached, so it has no known start.
  if (before > 0) return std::nullopt;
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  return time > kLargest ? kLargest : static_cast<std::uint64_t>(time);
}

base::Result<std::optional<Sample>> Mp4File::read_sample(const Track& track, std::uint32_t number) {
  const auto start = start_time(track, number);
  if (!start) return std::optional<Sample>();
  // Takes an index from 0, where sample numbers count from 1.
  auto size_of = [&track](std::uint64_t index) -> std::optional<std::uint64_t> {
    if (track.constant_sample_size != 0) return track.constant_sample_size;
    if (index >= track.sample_sizes.size()) return std::nullopt;
    return track.sample_sizes[index];
  };
  // Find the chunk that holds the sample, and the sample's place in it.
  const std::uint64_t index = number - 1;
  // With runs of 3 samples from chunk 1 and 2 from chunk 3, and 4 chunks, sample 8 has index 7.
  // The first run takes 2 * 3 = 6 samples, leaving `inside` = 1, so the chunk is 3 + 1 / 2 = 3 and
  // its first sample has index 7 - 1 % 2 = 6.
  std::uint64_t samples_before = 0;
  std::optional<std::uint64_t> offset;
  std::uint64_t first_in_chunk = 0;
  for (std::size_t i = 0; i < track.chunk_runs.size() && !offset; ++i) {
    const ChunkRun& run = track.chunk_runs[i];
    // A run lasts until the next one's first chunk; the last run ends after the final chunk, whose
    // number equals the count of offsets.
    const std::uint64_t next = i + 1 < track.chunk_runs.size() ? track.chunk_runs[i + 1].first_chunk
                                                                : track.chunk_offsets.size() + 1;
    // Such a run places no samples. Passing over it also prevents a division by zero, a wrapped
    // `next - run.first_chunk` and a chunk number of 0 in the lookup below.
    if (run.first_chunk == 0 || next <= run.first_chunk || run.samples_per_chunk == 0) continue;
    // At most 2^32 chunks of 2^32 samples: saturated, since only runs before the sample are added up.
    const unsigned __int128 wide_run = static_cast<unsigned __int128>(next - run.first_chunk) * run.samples_per_chunk;
    const std::uint64_t in_run = wide_run > index ? index + 1 : static_cast<std::uint64_t>(wide_run);
    if (index - samples_before >= in_run) {
      samples_before += in_run;
      continue;
    }
    const std::uint64_t inside = index - samples_before;
    const std::uint64_t chunk = run.first_chunk + inside / run.samples_per_chunk;
    // A run may claim more chunks than there are offsets; a sample there has no place.
    if (chunk - 1 >= track.chunk_offsets.size()) return std::optional<Sample>();
    offset = track.chunk_offsets[chunk - 1];
    first_in_chunk = index - inside % run.samples_per_chunk;
  }
  if (!offset) return std::optional<Sample>();
  if (track.constant_sample_size != 0) {
    // One multiplication, however many samples a chunk claims to hold.
    const unsigned __int128 skipped = static_cast<unsigned __int128>(index - first_in_chunk) * track.constant_sample_size;
    // With both values within the file's length, the sum below cannot wrap.
    if (skipped > length_ || *offset > length_) return base::fail(base::ErrorKind::invalid_input, std::string(kTruncatedSample));
    *offset += static_cast<std::uint64_t>(skipped);
    // Leaves the loop below nothing to add.
    first_in_chunk = index;
  }
  // Samples lie back to back in a chunk, so the sizes of those before this one lead to its offset.
  for (std::uint64_t k = first_in_chunk; k < index; ++k) {
    const auto size = size_of(k);
    if (!size) return std::optional<Sample>();
    if (*size > length_ || *offset > length_) return base::fail(base::ErrorKind::invalid_input, std::string(kTruncatedSample));
    *offset += *size;
  }
  const auto size = size_of(index);
  if (!size) return std::optional<Sample>();
  if (*size > kSampleLimit) return base::fail(base::ErrorKind::limit, std::string(kSampleTooLarge));
  // The offset is tested first so that the subtraction cannot wrap. Both this and the size limit
  // come before the buffer is allocated.
  if (*offset > length_ || *size > length_ - *offset) {
    return base::fail(base::ErrorKind::invalid_input, std::string(kTruncatedSample));
  }
  Sample sample{*start, std::string(*size, '\0')};
  file_->seek(*offset);
  auto read = archive_formats::read_full(*file_, sample.bytes.data(), sample.bytes.size());
  if (!read) return base::fail(std::move(read.error()));
  // Possible despite the check above, since `length_` dates from the opening and the file may have
  // shrunk.
  if (*read < sample.bytes.size()) return base::fail(base::ErrorKind::invalid_input, std::string(kTruncatedSample));
  return std::optional<Sample>(std::move(sample));
}

}  // namespace video_thumb::mp4
