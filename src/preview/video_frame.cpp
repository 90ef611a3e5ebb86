/*
 * Turns one key frame of an H.264 file into an RGBA picture. The file name picks the container
 * search, and either search builds one self-contained Annex B string: parameter sets first, the
 * chosen frame behind them. That string is all the decoder gets, so each call starts a new
 * openh264 decoder and no state passes from one video to the next. The MP4 search halves the table
 * of key samples, while the Matroska search reads frames in file order until one reaches the
 * target time.
 */
#include "preview/video_frame.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/unicode.h"
#include "preview/matroska_reader_internal.h"
#include "preview/mp4_reader_internal.h"
#include "preview/video_internal.h"

namespace video_thumb {
namespace video_internal {
namespace {

// The length is given because the literal starts with a zero byte; built from the pointer alone,
// the view would be empty.
constexpr std::string_view kStartCode("\0\0\0\1", 4);
constexpr std::string_view kAvcCodec = "V_MPEG4/ISO/AVC";

base::Error failure(std::string_view message) { return {base::ErrorKind::invalid_input, std::string(message)}; }

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended and set every higher bit. The
  // bytes 00 00 01 02 give 258.
  for (char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

/// Seconds to a target: a tenth of the running time, or one minute for videos longer than two minutes.
double target_seconds(double duration) { return duration > 120 ? 60 : duration / 10; }

/// The failure of a search whose operation was cancelled.
std::optional<base::Error> interrupted(const SearchLimits& limits) {
  if (limits.control.is_cancelled()) return base::Error{base::ErrorKind::cancelled, std::string(base::kCancelledMessage)};
  return std::nullopt;
}

std::string native_failure(std::string_view what, long code) {
  char text[96];
  // A string_view need not end in a zero byte, so its length goes along as the precision.
  std::snprintf(text, sizeof text, "openh264 could not %.*s (state 0x%lx)", static_cast<int>(what.size()), what.data(),
                static_cast<unsigned long>(code));
  return text;
}

}  // namespace

std::uint64_t whole_units(double value) {
  // Written as a negated comparison so that not-a-number, which compares false with everything,
  // also gives 0.
  if (!(value > 0)) return 0;
  // The bound is 2^64 itself, because the largest 64-bit integer has no exact double. Casting a
  // value at or above it would be undefined.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

bool has_idr_unit(std::string_view data, std::size_t length_size) {
  std::size_t at = 0;
  while (length_size > 0 && at < data.size() && data.size() - at > length_size) {
    const std::uint64_t length = big_endian(data.substr(at, length_size));
    // The low five bits of a unit's first byte are its type: 0x65 & 0x1f is 5, an IDR slice.
    if ((static_cast<unsigned char>(data[at + length_size]) & 0x1f) == 5) return true;
    // A length this large cannot lead to another unit. Stopping here also keeps the sum below from
    // wrapping around, so the loop's own bounds check stays valid.
    if (length >= data.size()) break;
    at += length_size + static_cast<std::size_t>(length);
  }
  return false;
}

base::Result<std::string> parameter_sets(std::string_view record, std::size_t& length_size) {
  if (record.size() < 5) return base::fail(failure(kDamagedH264Header));
  // The low two bits hold the length size less one, so 0xFF gives 4 and the result lies between 1
  // and 4.
  length_size = (static_cast<unsigned char>(record[4]) & 3) + 1;
  std::string buffer;
  std::size_t at = 5;
  // Copies `count` sets, each stored behind a two-byte length, and moves `at` past them. Both
  // sizes are compared with what is left before reading, so a record cut short gives false and not
  // a read past its end.
  auto take_sets = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (record.size() - at < 2) return false;
      const std::size_t length = big_endian(record.substr(at, 2));
      at += 2;
      if (record.size() - at < length) return false;
      buffer += kStartCode;
      buffer += record.substr(at, length);
      at += length;
    }
    return true;
  };
  // The low five bits count the sequence parameter sets, so 0xE1 means one. The picture parameter
  // sets that follow are counted by a whole byte. `at` has already moved past the count when the
  // lambda runs.
  if (at >= record.size() || !take_sets(static_cast<unsigned char>(record[at++]) & 0x1f)) {
    return base::fail(failure(kDamagedH264Header));
  }
  if (at >= record.size() || !take_sets(static_cast<unsigned char>(record[at++]))) {
    return base::fail(failure(kDamagedH264Header));
  }
  return buffer;
}

base::Result<KeyFrame> mp4_key_frame(const std::string& path, const SearchLimits& limits) {
  auto file = mp4::Mp4File::open(path);
  if (!file) return base::fail(std::move(file.error()));
  const auto& tracks = file->tracks();
  // Takes the first track with an AVC configuration, so a video track in another codec ahead of it
  // is passed over.
  const auto video = std::find_if(tracks.begin(), tracks.end(), [](const mp4::Track& track) { return track.avc; });
  if (video == tracks.end()) return base::fail(base::ErrorKind::unsupported, std::string(kOnlyH264));
  const mp4::Track& track = *video;
  if (!track.avc->sequence_parameters) return base::fail(failure(mp4::kMissingSequenceParameters));
  if (!track.avc->picture_parameters) return base::fail(failure(mp4::kMissingPictureParameters));
  KeyFrame frame;
  frame.access_unit += kStartCode;
  frame.access_unit += *track.avc->sequence_parameters;
  frame.access_unit += kStartCode;
  frame.access_unit += *track.avc->picture_parameters;
  // Without a time scale there is no duration to aim into.
  if (track.time_scale == 0) return base::fail(failure(mp4::kDamagedHeader));
  // The product is formed in 128 bits because a long duration times a million can exceed 64 bits.
  const auto micros = static_cast<unsigned __int128>(track.duration) * 1'000'000 / track.time_scale;
  const double duration = static_cast<double>(micros) / 1'000'000;
  // With a time scale of 90,000 and a duration of 54,000,000 units the video runs 600 seconds, so
  // the target is 60 seconds, or 5,400,000 units.
  const std::uint64_t target = whole_units(track.time_scale * target_seconds(duration));

  // Without a sync table every sample counts as a key frame, and index 0 stands for sample 1. A
  // table that is present but empty gives no candidate and fails.
  const std::uint64_t count = track.sync_samples ? track.sync_samples->size() : track.sample_count;
  if (count == 0) return base::fail(failure(kNoKeyframe));
  auto candidate = [&track](std::uint64_t index) {
    return track.sync_samples ? (*track.sync_samples)[index] : static_cast<std::uint32_t>(index + 1);
  };
  std::uint64_t low = 0;
  std::uint64_t high = count;
  // Finds the first candidate starting at or after the target, relying on start times that do not
  // fall as the index rises. Candidates below `low` start too early, those from `high` on do not.
  // With starts 0, 100, 200 and target 150, index 1 is too early, index 2 is not, and the search
  // ends at 2.
  while (low < high) {
    if (auto stop = interrupted(limits)) return base::fail(std::move(*stop));
    const std::uint64_t middle = low + (high - low) / 2;
    const auto start = mp4::Mp4File::start_time(track, candidate(middle));
    if (!start) return base::fail(failure(kMissingSample));
    if (*start < target) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // `low` equals `count` when every candidate starts before the target; the last one is taken
  // then.
  frame.sample = candidate(std::min(low, count - 1));
  auto sample = file->read_sample(track, frame.sample);
  if (!sample) return base::fail(std::move(sample.error()));
  if (!*sample) return base::fail(failure(kMissingSample));
  frame.time = static_cast<std::int64_t>(std::min<std::uint64_t>((*sample)->start_time, std::numeric_limits<std::int64_t>::max()));
  to_annex_b(frame.access_unit, (*sample)->bytes, track.avc->length_size);
  return frame;
}

base::Result<KeyFrame> matroska_key_frame(const std::string& path, const SearchLimits& limits) {
  auto file = matroska::MatroskaFile::open(path);
  if (!file) return base::fail(std::move(file.error()));
  const auto& tracks = file->tracks();
  const auto video = std::find_if(tracks.begin(), tracks.end(), [](const matroska::TrackEntry& track) {
    return track.type == matroska::kVideoTrackType;
  });
  if (video == tracks.end()) return base::fail(failure(kNoVideoTrack));
  // Only the first video track is considered: another codec there fails even if an H.264 track
  // follows.
  if (video->codec_id != kAvcCodec) return base::fail(base::ErrorKind::unsupported, std::string(kOnlyH264));
  if (!video->codec_private) return base::fail(failure(kMissingH264Header));
  std::size_t length_size = 4;
  auto sets = parameter_sets(*video->codec_private, length_size);
  if (!sets) return base::fail(std::move(sets.error()));
  const std::uint64_t track = video->number;

  const double scale = static_cast<double>(file->timestamp_scale());
  const double duration = file->duration() ? scale * *file->duration() / 1e9 : 0;
  // The scale is nanoseconds per tick. At 1,000,000 and 50,000 ticks the video runs 50 seconds, so
  // the target is 5 seconds, or 5,000 ticks. An unknown duration gives target 0, which the first
  // key frame with a timestamp of 0 or more meets.
  const std::uint64_t target = whole_units(target_seconds(duration) * 1e9 / scale);

  // The deadline and the cancelled flag are looked at on every frame, so a long stretch without key frames
  // cannot hold the worker past the deadline.
  std::optional<matroska::Frame> best;
  while (true) {
    if (auto stop = interrupted(limits)) return base::fail(std::move(*stop));
    if (std::chrono::steady_clock::now() >= limits.deadline) break;
    auto next = file->next_frame(track);
    if (!next) return base::fail(std::move(next.error()));
    if (!*next) break;
    matroska::Frame& frame = **next;
    if (frame.track != track || frame.key == matroska::KeyFlag::no) continue;
    // When the container does not say whether this is a key frame, the frame's own units decide.
    if (frame.key == matroska::KeyFlag::unknown && !has_idr_unit(frame.data, length_size)) continue;
    // The sign is tested first, since a negative timestamp cast to unsigned would look far beyond
    // the target.
    const bool reached = frame.timestamp >= 0 && static_cast<std::uint64_t>(frame.timestamp) >= target;
    // Earlier key frames are kept too, so if the file or the time runs out before the target, the
    // latest one met is used.
    best = std::move(frame);
    if (reached) break;
  }
  if (!best) return base::fail(failure(kNoKeyframe));
  KeyFrame chosen{std::move(*sets), best->timestamp, 0};
  to_annex_b(chosen.access_unit, best->data, length_size);
  return chosen;
}

base::Result<picture::Picture> rgb_of(const I420& frame) {
  // Everything the loops below index by is checked here, before memory is taken. Odd sizes round
  // up: a width of 5 needs 3 chroma samples per row. The size is computed in 64 bits so it cannot
  // overflow before it meets the cap.
  const bool fits = frame.width > 0 && frame.height > 0 && frame.planes[0] && frame.planes[1] && frame.planes[2] &&
                    frame.luma_stride >= frame.width && frame.chroma_stride >= (frame.width + 1) / 2 &&
                    std::uint64_t(frame.width) * std::uint64_t(frame.height) * 4 <= picture::kDecodeCap;
  if (!fits) return base::fail(failure(kCannotDecode));
  picture::Picture out;
  out.width = static_cast<std::uint32_t>(frame.width);
  out.height = static_cast<std::uint32_t>(frame.height);
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  // Clamping comes before the cast because converting an out-of-range float to a byte is
  // undefined. The fraction is dropped, not rounded.
  auto channel = [](float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f)); };
  std::uint8_t* target = out.rgba.data();
  for (int row = 0; row < frame.height; ++row) {
    const std::uint8_t* luma = frame.planes[0] + std::size_t(row) * frame.luma_stride;
    // Each chroma sample covers two rows and two columns, so rows 0 and 1 both read chroma row 0.
    const std::uint8_t* u_row = frame.planes[1] + std::size_t(row / 2) * frame.chroma_stride;
    const std::uint8_t* v_row = frame.planes[2] + std::size_t(row / 2) * frame.chroma_stride;
    for (int column = 0; column < frame.width; ++column) {
      // Luma 126 with both chroma samples at 128 gives 128.08, stored as 128 in all three colours.
      // With v at 255, red gains 202.7 and is clamped to 255.
      const float y = 1.1643835f * (static_cast<float>(luma[column]) - 16.0f);
      const float u = static_cast<float>(u_row[column / 2]) - 128.0f;
      const float v = static_cast<float>(v_row[column / 2]) - 128.0f;
      *target++ = channel(y + 1.5960267f * v);
      *target++ = channel(y - 0.39176223f * u - 0.81296754f * v);
      *target++ = channel(y + 2.017232f * u);
      *target++ = 255;
    }
  }
  return out;
}

base::Result<picture::Picture> decode_access_unit(std::string_view access_unit) {
  ISVCDecoder* decoder = nullptr;
  if (const long code = WelsCreateDecoder(&decoder); code != 0 || !decoder) {
    return base::fail(base::ErrorKind::other, native_failure("start", code));
  }
  // Uninitialize and destroy on every way out.
  struct Release {
    ISVCDecoder* decoder;
    ~Release() {
      decoder->Uninitialize();
      WelsDestroyDecoder(decoder);
    }
  } release{decoder};

  SDecodingParam settings{};
  // With concealment off, a damaged frame is reported as an error state and not patched into a
  // picture.
  settings.eEcActiveIdc = ERROR_CON_DISABLE;
  settings.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (const long code = decoder->Initialize(&settings); code != 0) {
    return base::fail(base::ErrorKind::other, native_failure("start", code));
  }
  int trace_level = 0;
  int threads = 0;
  int concealment = ERROR_CON_DISABLE;
  for (auto [option, value] : {std::pair{DECODER_OPTION_TRACE_LEVEL, &trace_level},
                               std::pair{DECODER_OPTION_NUM_OF_THREADS, &threads},
                               std::pair{DECODER_OPTION_ERROR_CON_IDC, &concealment}}) {
    if (const long code = decoder->SetOption(option, value); code != 0) {
      return base::fail(base::ErrorKind::other, native_failure("start", code));
    }
  }
  // The decoder takes the length as an int, so a larger unit must be refused before the cast
  // below.
  if (access_unit.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return base::fail(failure(kCannotDecode));
  }

  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  auto ready = [&info, &planes] { return info.iBufferStatus == 1 && planes[0] && planes[1] && planes[2]; };
  auto remaining = [decoder]() -> base::Result<int> {
    int count = 0;
    if (const long code = decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &count); code != 0) {
      return base::fail(base::ErrorKind::other, native_failure("decode this frame", code));
    }
    return count;
  };
  auto flush = [&]() -> base::Status {
    // Cleared first, so that `ready` cannot take values left from an earlier call for a new
    // picture.
    planes[0] = planes[1] = planes[2] = nullptr;
    info = SBufferInfo{};
    if (const DECODING_STATE state = decoder->FlushFrame(planes, &info); state != dsErrorFree) {
      return base::fail(base::ErrorKind::other, native_failure("decode this frame", state));
    }
    return {};
  };

  const DECODING_STATE state = decoder->DecodeFrameNoDelay(reinterpret_cast<const unsigned char*>(access_unit.data()),
                                                            static_cast<int>(access_unit.size()), planes, &info);
  if (state != dsErrorFree) return base::fail(base::ErrorKind::other, native_failure("decode this frame", state));
  if (!ready()) {
    // Main and High profile pictures wait in the reordering buffer until flushed.
    auto left = remaining();
    if (!left) return base::fail(std::move(left.error()));
    // With a frame waiting, one flush has to deliver it, or the call fails as pending. With none
    // waiting, control falls through to the last check.
    if (*left > 0) {
      if (auto flushed = flush(); !flushed) return base::fail(std::move(flushed.error()));
      if (!ready()) return base::fail(base::ErrorKind::other, native_failure("decode this frame", dsFramePending));
    }
  }
  if (!ready()) {
    auto left = remaining();
    if (!left) return base::fail(std::move(left.error()));
    for (int i = 0; i < *left && !ready(); ++i) {
      if (auto flushed = flush(); !flushed) return base::fail(std::move(flushed.error()));
    }
    if (!ready()) return base::fail(failure(kCannotDecode));
  }
  I420 frame;
  frame.width = info.UsrData.sSystemBuffer.iWidth;
  frame.height = info.UsrData.sSystemBuffer.iHeight;
  frame.luma_stride = info.UsrData.sSystemBuffer.iStride[0];
  frame.chroma_stride = info.UsrData.sSystemBuffer.iStride[1];
  for (int i = 0; i < 3; ++i) frame.planes[i] = planes[i];
  // The planes point into memory the decoder owns. The conversion copies them into the result
  // before `release` destroys the decoder.
  return rgb_of(frame);
}

}  // namespace video_internal

void to_annex_b(std::string& buffer, std::string_view data, std::size_t length_size) {
  // A zero length size would read length 0 without moving forward, and the loop would never end.
  if (length_size == 0) return;
  std::size_t at = 0;
  while (data.size() - at >= length_size) {
    const std::uint64_t length = video_internal::big_endian(data.substr(at, length_size));
    const std::size_t start = at + length_size;
    // Cutting the unit to what is left keeps `at` within the data, so the subtraction in the loop
    // condition cannot wrap. With two-byte lengths, 00 01 65 00 05 41 yields the units 65 and 41,
    // the second cut from 5 bytes to 1.
    const std::size_t unit = static_cast<std::size_t>(std::min<std::uint64_t>(length, data.size() - start));
    buffer += video_internal::kStartCode;
    buffer.append(data.substr(start, unit));
    if (length > data.size() - start) break;
    at = start + unit;
  }
}

base::Result<picture::Picture> video_frame(const std::string& path, const vfs::OperationControl& control) {
  const video_internal::SearchLimits limits{std::chrono::steady_clock::now() + video_internal::kSearchTime, control};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // The dot must come after the last slash, or a folder's name would decide: "/a.mkv/film" is read
  // as MP4.
  const bool matroska = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                        path.size() - dot - 1 == 3 && base::ascii_lower(std::string_view(path).substr(dot + 1)) == "mkv";
  auto frame = matroska ? video_internal::matroska_key_frame(path, limits) : video_internal::mp4_key_frame(path, limits);
  if (!frame) return base::fail(std::move(frame.error()));
  return video_internal::decode_access_unit(frame->access_unit);
}

}  // namespace video_thumb
