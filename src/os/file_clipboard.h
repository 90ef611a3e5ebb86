#pragma once
/// The desktop clipboard as a list of files offered for copying or moving. Other file managers read and
/// write the same lists, so files travel between them and this program.
///
/// The desktop has no clipboard sequence number; implementations keep a counter that starts at 1 and grows
/// by one for each write of theirs and each time another program takes the clipboard, so an unchanged
/// counter proves an unchanged clipboard.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {

/// The most paths one list may hold, and the longest path in bytes.
inline constexpr std::size_t kMaxClipboardPaths = 10'000;
inline constexpr std::size_t kMaxClipboardPathBytes = 32'767;
/// Clipboard data longer than this is refused before it is parsed.
inline constexpr std::size_t kMaxClipboardBytes = 655'360'022;

inline constexpr std::string_view kInvalidClipboardFileList = "Invalid clipboard file list";
inline constexpr std::string_view kInvalidClipboardFilePath = "Invalid clipboard file path";
inline constexpr std::string_view kTooManyClipboardEntries = "Too many clipboard entries";
inline constexpr std::string_view kClipboardPathsAbsolute = "Clipboard file paths must be absolute";
inline constexpr std::string_view kClipboardPathsNul = "Clipboard file paths cannot contain NUL";
/// An entry of another program's list that names an item with no local path (a phone's file that the
/// desktop offers as a gvfs URI, a web address): files are exchanged with other programs only on this
/// computer. Kind `unsupported`.
inline constexpr std::string_view kClipboardItemNotLocal =
    "Native file exchange is only possible for files on this computer, not on remote hosts yet";

/// One file list as written to or read from the clipboard.
struct ClipboardFileList {
  std::vector<std::string> paths;  ///< absolute local paths (bytes), in order
  bool cut = false;                ///< offered for moving rather than copying
  std::uint32_t sequence = 0;      ///< the clipboard's counter that goes with this content

  friend bool operator==(const ClipboardFileList&, const ClipboardFileList&) = default;
};

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;

  /// Puts `paths` on the clipboard as a copy or a cut; an empty list leaves the clipboard without files.
  /// With `expected_sequence`, writes only when the counter still has that value, and otherwise answers
  /// none and leaves the clipboard alone. Paths are checked in order before anything is written: "Clipboard
  /// file paths must be absolute", "Clipboard file paths cannot contain NUL". "Clipboard unavailable: {}"
  /// when the clipboard cannot be taken. Answers the list written with the counter after the write.
  virtual base::Result<std::optional<ClipboardFileList>> write_file_list(
      std::vector<std::string> paths, bool cut, std::optional<std::uint32_t> expected_sequence) = 0;

  /// The clipboard's file list with its effect and the counter; a clipboard without files (text, an image,
  /// nothing) gives an empty copy list. Fails with the list reader's messages ("Invalid clipboard file
  /// list", "Invalid clipboard file path", "Too many clipboard entries", `kClipboardItemNotLocal`) or
  /// "Clipboard unavailable: {}".
  virtual base::Result<ClipboardFileList> read_file_list() = 0;

  /// The clipboard's counter now, without reading its content.
  virtual std::uint32_t sequence() = 0;
};

}  // namespace os
