#pragma once
/// What a local item carries beside its bytes, and the check that refuses to copy such an item to a location
/// that cannot keep it. On this system a named stream is a `user.*` extended attribute, and the storage
/// features are the compression flag and file-system encryption. Every function here blocks.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace transfer {

/// Volume feature bits (`os::volume_features`): the volume stores named streams.
inline constexpr std::uint32_t kNamedStreams = 0x00040000;

inline constexpr std::string_view kFeaturesRefused =
    "This item has extended attributes, encryption or compression that this destination cannot preserve. Copy it "
    "to a compatible local volume, or explicitly export a plain copy first.";

/// Name to size in bytes, ordered by bytes.
using StreamMap = std::map<std::string, std::uint64_t>;

/// The feature word of the volume that holds the local `path`; the failing call's error otherwise.
[[nodiscard]] base::Result<std::uint32_t> volume_file_system_flags(const std::string& path);

/// The named streams of the local item at `path` itself (a link at its end is not followed); empty for an
/// item without them and for every item of a volume that stores none.
[[nodiscard]] base::Result<StreamMap> list_alternate_streams(const std::string& path);

/// Succeeds when the local item at `path` (a link at its end not followed) has no named stream and is
/// neither compressed nor encrypted; refuses (kind `unsupported`) with `kFeaturesRefused` otherwise. Errors
/// of the reads pass through.
[[nodiscard]] base::Status check_windows_features(const std::string& path);

}  // namespace transfer
