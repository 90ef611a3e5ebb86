#pragma once
/// The starting process's side of the hand-off.

#include <string>
#include <string_view>

namespace handoff {

/// Hands `text` (a folder's path or location) to the running window of the same user and data folder that
/// was focused last; true once a window took it, and then the caller exits without a window of its own.
/// Records are tried newest first (by last-write time, then by name); a record that cannot be read, is
/// `kMaxRecordFile` bytes or longer, does not parse, names a socket other than its process's own, or whose
/// window does not answer "ok" within `kMessageWait`, is skipped. False when the text's message would exceed
/// `kMaxFolderMessage` bytes (nothing is tried) or no window took it.
bool send_to_running_window(const std::string& data_folder, std::string_view text);

}  // namespace handoff
