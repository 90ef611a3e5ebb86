#pragma once
/// The desktop icons of local items as PNG files the interface can show, in the cache folder of the
/// application icons. A file's name is a digest of the item's path, the icon's size and the item's
/// modification time, so a later request finds it without asking the desktop again, and a saved item gets a
/// new name. Files are never removed or refreshed; the folder only grows.

#include <cstdint>
#include <optional>
#include <string>

#include "os/file_icons.h"
#include "os/files.h"

namespace desktop {

/// The edge an icon is made at for a requested edge: below 17 gives 16, above 256 gives 256, anything else
/// is rounded up to a multiple of 4 (17 gives 20).
std::uint32_t usable_icon_size(std::uint32_t requested);

/// The size the theme is asked for at a usable size: the first of 16, 32, 48 and 256 that is not smaller.
int icon_lookup_size(std::uint32_t usable);

/// The cache file name of an item's icon: 16 lower-case hexadecimal digits of the SipHash-1-3 of "shell-entry"
/// 0xFF, the path's bytes 0xFF, the usable size as u32 LE, 1 and the modification time in nanoseconds as
/// u64 LE, 0 as u64 LE (no cloud label on this desktop) and 64 as u32 LE; then ".png".
std::string file_icon_file_name(const std::string& path, std::uint32_t usable, const os::Timestamp& modified);

/// The path of the PNG of the desktop icon of the item at `path` (absolute; a link is shown as itself) at
/// the usable size of `requested`, in `folder`. A file already there under the item's name is answered
/// without asking the desktop; otherwise the icon is looked up, scaled to the usable size with the
/// Catmull-Rom resampler on premultiplied pixels (fitted and centred when it is not square) and published
/// there. None without a requested size, for a missing item, or when anything fails. Blocking.
std::optional<std::string> file_icon_png(const os::FileIcons& icons, const std::string& path,
                                         std::optional<std::uint32_t> requested, const std::string& folder);

}  // namespace desktop
