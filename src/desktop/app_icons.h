#pragma once
/// Application icons as PNG files the interface can show: one 64 px file per icon file and modification
/// time, in a cache folder of this user. The file name is a digest of the icon's source, so a later list
/// finds the file without touching the icon again, and a changed icon file gets a new name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/applications.h"

namespace desktop {

/// SipHash-1-3 of `bytes` with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

/// "$XDG_CACHE_HOME/plovik/app-icons" (else ~/.cache/plovik/app-icons).
std::string default_app_icons_folder();

/// The cache file name of an icon: 16 lower-case hexadecimal digits of the SipHash-1-3 of the icon path in
/// Unicode lower case, 0xFF, the index 0 as i32 LE, the modification time in nanoseconds as u64 LE and 64
/// as u32 LE; then ".png".
std::string app_icon_file_name(const os::IconSource& source);

/// The path of the PNG of `app_id`'s icon in `folder`, made when it is not there yet: the folder is
/// created with mode 0700, the pixels are written to "{digits}.{pid}.{counter}.part" (a counter per
/// process, so two workers never share a name) and renamed into place; a failed write leaves no file.
/// None when the application has no icon or anything fails. Blocking.
std::optional<std::string> app_icon_png(const os::Applications& applications, const std::string& app_id,
                                        const std::string& folder);

}  // namespace desktop
