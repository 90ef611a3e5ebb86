/*
 * Cuts bookmark lines off the front of a text view; an unreadable file gives the same empty list
 * as an empty one.
 */
#include "os/gtk_bookmarks.h"

#include <optional>

#include "base/lines.h"
#include "os/whole_file.h"

namespace os {

std::vector<GtkBookmark> parse_gtk_bookmarks(std::string_view text) {
  std::vector<GtkBookmark> bookmarks;
  while (!text.empty()) {
    std::string_view line = base::take_line(text);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    GtkBookmark bookmark;
    bookmark.uri = std::string(line.substr(0, space));
    if (space != std::string_view::npos) bookmark.label = std::string(line.substr(space + 1));
    // A line starting with a space has an empty URI and is dropped.
    if (!bookmark.uri.empty()) bookmarks.push_back(std::move(bookmark));
  }
  return bookmarks;
}

std::vector<GtkBookmark> read_gtk_bookmarks(const std::string& config_folder) {
  SysResult<std::string> text = read_file(config_folder + "/gtk-3.0/bookmarks", 1 << 20);
  if (!text) return {};
  return parse_gtk_bookmarks(*text);
}

}  // namespace os
