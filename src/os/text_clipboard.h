#pragma once
/// The desktop clipboard as UTF-8 text, for the terminal views' copy and paste.

#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

inline constexpr std::string_view kClipboardHeld =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kClipboardTextNotPlaced =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";
inline constexpr std::string_view kClipboardTextNotAvailable =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view kClipboardTextNotConverted =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;

  /// Puts `text` on the clipboard up to its first NUL, replacing what it held; an empty text is an empty
  /// text. Fails with "held by another party" when the clipboard cannot be reached, or the "could not
  /// place" message.
  virtual base::Status write_text(const std::string& text) = 0;

  /// The clipboard's text up to its first NUL. Fails with "not available" when the clipboard holds no text,
  /// the "could not be converted" message for text that is not UTF-8, and "held by another party" when the
  /// clipboard or its owner does not answer in time.
  virtual base::Result<std::string> read_text() = 0;
};

}  // namespace os
