#pragma once
// The steps of `video_thumb::video_frame`, open to the tests: the key frame a container gives, and its
// decoding.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "picture/picture.h"
#include "vfs/operation_control.h"

namespace video_thumb::video_internal {

inline constexpr std::chrono::seconds kSearchTime{15};

/// When a key-frame search gives up, and the flag that stops it.
struct SearchLimits {
  std::chrono::steady_clock::time_point deadline;
  const vfs::OperationControl& control;
};

/// The access unit to decode: the parameter sets and the chosen key frame in Annex B form.
struct KeyFrame {
  std::string access_unit;
  std::int64_t time = 0;     ///< MP4: start time in track units; Matroska: timestamp in ticks
  std::uint32_t sample = 0;  ///< MP4: the sample's number
};

[[nodiscard]] base::Result<KeyFrame> mp4_key_frame(const std::string& path, const SearchLimits& limits);
[[nodiscard]] base::Result<KeyFrame> matroska_key_frame(const std::string& path, const SearchLimits& limits);

/// Whether a frame of length-prefixed NAL units holds an IDR slice (type 5).
bool has_idr_unit(std::string_view data, std::size_t length_size);

/// An AVC decoder configuration record turned into its parameter sets in Annex B form; the length size is
/// put in `length_size`. Fails with "Damaged H.264 header".
[[nodiscard]] base::Result<std::string> parameter_sets(std::string_view record, std::size_t& length_size);

/// A whole number of units for `value`: 0 for a negative or not-a-number value, the largest 64-bit value
/// for one beyond the range, else truncated.
std::uint64_t whole_units(double value);

/// One access unit decoded with openh264 and converted to RGB.
[[nodiscard]] base::Result<picture::Picture> decode_access_unit(std::string_view access_unit);

/// An I420 picture converted with the BT.601 limited-range formulas in single precision.
struct I420 {
  int width = 0;
  int height = 0;
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int luma_stride = 0;
  int chroma_stride = 0;
};
[[nodiscard]] base::Result<picture::Picture> rgb_of(const I420& frame);

}  // namespace video_thumb::video_internal
