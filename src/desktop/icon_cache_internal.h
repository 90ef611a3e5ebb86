#pragma once
/// What the two icon caches of this folder share: the key's little-endian fields and the one way a cache
/// file comes into being.

#include <cstdint>
#include <optional>
#include <string>

#include "picture/picture.h"

namespace desktop {

inline void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int index = 0; index < bytes; ++index) out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

/// The cache file name of `key`: 16 lower-case hexadecimal digits of its SipHash-1-3, then ".png".
std::string icon_file_name(const std::string& key);

/// Publishes `picture` as `folder`/`name` (a name from `icon_file_name`): the folder is created with mode
/// 0700, the pixels are written to "{digits}.{pid}.{counter}.part" (a counter per process, so two workers
/// never share a name) and renamed into place, replacing a file another worker finished meanwhile from the
/// same inputs. The path, or none when anything fails; a failed write leaves no file.
std::optional<std::string> publish_icon_png(const picture::Picture& picture, const std::string& folder,
                                            const std::string& name);

}  // namespace desktop
