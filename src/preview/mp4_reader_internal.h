#pragma once
/// Our own reader of MP4 (ISO base media) files, as far as a key frame needs: the header ("moov") of the
/// whole file, wherever it stands, and the samples of one track by number. Box sizes may be 32-bit, 64-bit
/// or "to the end of the file". Fragmented files are not read: their header lists no samples.
///
/// The header is read into memory once, at most 256 MiB; one sample at most 64 MiB. Larger ones are
/// refused with the reader's message, and so is every box or table that runs past its parent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_formats/archive_file.h"
#include "base/result.h"

namespace video_thumb::mp4 {

inline constexpr std::uint64_t kHeaderLimit = 268'435'456;
inline constexpr std::uint64_t kSampleLimit = 67'108'864;

inline constexpr std::string_view kDamagedHeader = "Damaged MP4 header";
inline constexpr std::string_view kHeaderTooLarge = "MP4 header is too large";
inline constexpr std::string_view kSampleTooLarge = "MP4 sample is too large";
inline constexpr std::string_view kTruncatedSample = "MP4 sample runs past the end of the file";
inline constexpr std::string_view kMissingSequenceParameters = "Missing H.264 sequence parameter set";
inline constexpr std::string_view kMissingPictureParameters = "Missing H.264 picture parameter set";

/// The decoder configuration of an `avc1` sample entry (its `avcC` record).
struct AvcConfig {
  std::optional<std::string> sequence_parameters;  ///< the first sequence parameter set
  std::optional<std::string> picture_parameters;   ///< the first picture parameter set
  std::size_t length_size = 4;      ///< bytes of each NAL unit's length, 1 to 4
};

/// One "stsc" row: from chunk `first_chunk` on, each chunk holds `samples_per_chunk` samples.
struct ChunkRun {
  std::uint32_t first_chunk = 0;
  std::uint32_t samples_per_chunk = 0;
};

/// One "stts" row: `count` samples of `delta` units each.
struct TimeRun {
  std::uint32_t count = 0;
  std::uint32_t delta = 0;
};

/// What the header says of one track.
struct Track {
  std::uint32_t id = 0;
  std::uint32_t time_scale = 0;  ///< units a second (media header)
  std::uint64_t duration = 0;    ///< in those units
  std::optional<AvcConfig> avc;  ///< present when the track has an `avc1` sample entry (the first one)
  std::optional<std::vector<std::uint32_t>> sync_samples;  ///< "stss", when the box is present
  std::uint32_t sample_count = 0;
  std::uint32_t constant_sample_size = 0;  ///< when not 0, every sample has this size
  std::vector<std::uint32_t> sample_sizes;
  std::vector<ChunkRun> chunk_runs;
  std::vector<std::uint64_t> chunk_offsets;
  std::vector<TimeRun> time_runs;
};

/// One sample: its start (decode) time in the track's units and its bytes.
struct Sample {
  std::uint64_t start_time = 0;
  std::string bytes;
};

/// An open MP4 file with its header read.
class Mp4File {
 public:
  /// Reads the header of the local file at `path`. Fails with the system's message when the file cannot be
  /// opened or read, or the reader's message when the header is missing, damaged or too large.
  [[nodiscard]] static base::Result<Mp4File> open(const std::string& path);

  std::uint64_t length() const { return length_; }
  /// The tracks in the order the header lists them.
  const std::vector<Track>& tracks() const { return tracks_; }

  /// The start time of sample `number` (from 1) of `track`, or none when there is no such sample.
  static std::optional<std::uint64_t> start_time(const Track& track, std::uint32_t number);

  /// Sample `number` of `track`, or none when the header does not place such a sample. Fails with the
  /// system's message, or the reader's when the sample is too large or runs past the end of the file.
  [[nodiscard]] base::Result<std::optional<Sample>> read_sample(const Track& track, std::uint32_t number);

 private:
  Mp4File(std::unique_ptr<archive_formats::ArchiveFile> file, std::uint64_t length, std::vector<Track> tracks)
      : file_(std::move(file)), length_(length), tracks_(std::move(tracks)) {}

  std::unique_ptr<archive_formats::ArchiveFile> file_;
  std::uint64_t length_ = 0;
  std::vector<Track> tracks_;
};

/// The tracks of a "moov" box's content. Fails with the reader's message.
[[nodiscard]] base::Result<std::vector<Track>> parse_movie(std::string_view movie);

}  // namespace video_thumb::mp4
