#pragma once
/// The GTK file chooser's bookmarks ($XDG_CONFIG_HOME/gtk-3.0/bookmarks), shared by the desktop's file tools.

#include <string>
#include <string_view>
#include <vector>

namespace os {

struct GtkBookmark {
  std::string uri;    ///< as written, percent-encoded
  std::string label;  ///< empty when the line gives none

  friend bool operator==(const GtkBookmark&, const GtkBookmark&) = default;
};

/// One bookmark per non-empty line "URI[ label]", in file order.
std::vector<GtkBookmark> parse_gtk_bookmarks(std::string_view text);

/// `parse_gtk_bookmarks` of `config_folder` + "/gtk-3.0/bookmarks"; empty when it cannot be read.
std::vector<GtkBookmark> read_gtk_bookmarks(const std::string& config_folder);

}  // namespace os
