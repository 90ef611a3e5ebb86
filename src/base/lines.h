#pragma once
/// Reading a text line by line (settings files, tables of /proc).

#include <cstddef>
#include <string_view>

namespace base {

/// Takes the first line off `text`: answers it without its line feed and leaves `text` after that line
/// feed, empty once the last line is taken. A carriage return before the line feed stays in the line.
inline std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

}  // namespace base
