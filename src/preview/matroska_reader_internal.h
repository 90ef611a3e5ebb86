#pragma once
/// Our own reader of Matroska files, as far as a key frame needs: the EBML header, the Segment (of known or
/// unknown size) with its Info (timestamp scale, duration) and Tracks, then the frames of the Clusters in
/// file order, from SimpleBlocks and from the Blocks of BlockGroups (laced blocks are split into their
/// frames). Cues, Tags, Attachments and everything else are passed over unread.
///
/// Info and Tracks are read into memory, each at most 256 MiB; a frame's data at most 64 MiB. Larger ones
/// are refused with the reader's message. A file cut in the middle of an element simply ends there.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_formats/archive_file.h"
#include "base/result.h"

namespace video_thumb::matroska {

inline constexpr std::uint64_t kHeaderLimit = 268'435'456;
inline constexpr std::uint64_t kFrameLimit = 67'108'864;
inline constexpr std::uint64_t kDefaultTimestampScale = 1'000'000;

inline constexpr std::string_view kNotMatroska = "Not a Matroska file";
inline constexpr std::string_view kDamaged = "Damaged Matroska file";
inline constexpr std::string_view kHeaderTooLarge = "Matroska header is too large";
inline constexpr std::string_view kFrameTooLarge = "Matroska frame is too large";

inline constexpr std::uint64_t kVideoTrackType = 1;

struct TrackEntry {
  std::uint64_t number = 0;
  std::uint64_t type = 0;
  std::string codec_id;
  std::optional<std::string> codec_private;
};

enum class KeyFlag { yes, no, unknown };

/// One frame: a SimpleBlock tells whether it is a key frame, a Block in a BlockGroup does not.
struct Frame {
  std::uint64_t track = 0;
  std::int64_t timestamp = 0;  ///< in ticks of the timestamp scale
  KeyFlag key = KeyFlag::unknown;
  std::string data;  ///< empty for the frames of tracks other than the one asked for
};

class MatroskaFile {
 public:
  /// Reads the EBML header, the Segment's Info and its Tracks from the local file at `path`. Fails with the
  /// system's message, or the reader's when the file is no Matroska file or is damaged.
  [[nodiscard]] static base::Result<MatroskaFile> open(const std::string& path);

  const std::vector<TrackEntry>& tracks() const { return tracks_; }
  /// Nanoseconds a tick.
  std::uint64_t timestamp_scale() const { return timestamp_scale_; }
  /// In ticks, when the Segment gives one.
  std::optional<double> duration() const { return duration_; }

  /// The next frame in file order, none at the end. Only the frames of `track` carry their data.
  [[nodiscard]] base::Result<std::optional<Frame>> next_frame(std::uint64_t track);

 private:
  explicit MatroskaFile(std::unique_ptr<archive_formats::ArchiveFile> file) : file_(std::move(file)) {}

  struct ElementHead {
    std::uint32_t id = 0;
    std::optional<std::uint64_t> size;  ///< none when unknown
    std::uint64_t body = 0;             ///< file offset of the content
  };
  base::Result<std::optional<ElementHead>> read_head(std::uint64_t position);
  base::Status read_segment_header(std::uint64_t position);
  base::Result<bool> read_block(std::uint64_t position, std::uint64_t size, KeyFlag key, std::uint64_t track);

  std::unique_ptr<archive_formats::ArchiveFile> file_;
  std::uint64_t length_ = 0;
  std::vector<TrackEntry> tracks_;
  std::uint64_t timestamp_scale_ = kDefaultTimestampScale;
  std::optional<double> duration_;

  std::uint64_t position_ = 0;
  std::uint64_t segment_end_ = 0;
  std::optional<std::uint64_t> cluster_end_;  ///< set inside a Cluster
  std::int64_t cluster_timestamp_ = 0;
  std::deque<Frame> pending_;  ///< the rest of a laced block
};

}  // namespace video_thumb::matroska
