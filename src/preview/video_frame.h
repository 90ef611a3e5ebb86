#pragma once
/// One frame of an H.264 video as a picture: the first key frame at or after a tenth of the running time
/// (at or after one minute for videos longer than two minutes) of a local MP4 or Matroska file, decoded with
/// openh264 and converted from BT.601 limited-range YUV to 8-bit RGB.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "picture/picture.h"
#include "vfs/operation_control.h"

namespace video_thumb {

inline constexpr std::string_view kOnlyH264 = "Only H.264 videos have thumbnails";
inline constexpr std::string_view kNoVideoTrack = "No video track";
inline constexpr std::string_view kMissingH264Header = "Missing H.264 header";
inline constexpr std::string_view kDamagedH264Header = "Damaged H.264 header";
inline constexpr std::string_view kNoKeyframe = "No keyframe found";
inline constexpr std::string_view kMissingSample = "Missing sample";
inline constexpr std::string_view kCannotDecode = "Cannot decode this video";

/// Appends the NAL units of `data`, each stored behind a big-endian length of `length_size` bytes (1 to 4),
/// to `buffer`, each behind the start code 00 00 00 01. A unit whose length runs past the end is cut
/// there; trailing bytes too short for a length are ignored.
void to_annex_b(std::string& buffer, std::string_view data, std::size_t length_size);

/// The key frame of the video at `path` as an opaque picture (RGB held as RGBA, alpha 255). A name whose
/// extension is "mkv" in any letter case is read as Matroska, every other as MP4; only a regular file is
/// opened. The search gives up after 15 seconds, taking the best key frame met so far, and stops with
/// "cancelled" as soon as `control` is cancelled. Fails with the messages of the readers, the decoder
/// ("openh264 could not decode this frame (state 0x10)") or those above.
[[nodiscard]] base::Result<picture::Picture> video_frame(const std::string& path, const vfs::OperationControl& control);

}  // namespace video_thumb
