#pragma once
/// Whole reads of small system and configuration files (/proc, /sys, the user's settings files).

#include <cstddef>
#include <optional>
#include <string>

namespace os {

/// The content of the file at `path`, read to its end, or none when it cannot be opened or read or holds
/// more than `max_bytes`. Never opens anything but a regular file or a pseudo file of /proc and /sys, and
/// never blocks on a FIFO: the file is opened non-blocking.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes = 1 << 20);

/// True when `path` names an existing folder, links followed.
bool is_existing_folder(const std::string& path);

}  // namespace os
