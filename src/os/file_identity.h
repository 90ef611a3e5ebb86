#pragma once
/// The identity of an item on this computer, as the local location gives it in an entry's `version_tag` and
/// as whatever moves local items compares it: one rule, so both read the same text.

#include <charconv>
#include <cstdint>
#include <string>

#include "os/files.h"

namespace os {

/// The identity of the item on the device `device` (as `FileStatus::device`) with the inode `inode`: each in
/// lowercase hexadecimal, joined by ":". Two paths with the same identity name the same file (hard links
/// share it). Device numbers change across remounts, so an identity is only ever compared in memory, never
/// stored.
inline std::string identity_text(std::uint64_t device, std::uint64_t inode) {
  char text[48];
  char* end = std::to_chars(text, text + 20, device, 16).ptr;
  *end++ = ':';
  end = std::to_chars(end, text + sizeof text, inode, 16).ptr;
  return std::string(text, end);
}

/// `identity_text` of the item `status` describes.
inline std::string file_identity(const FileStatus& status) { return identity_text(status.device(), status.inode); }

}  // namespace os
