#include "volumes/places.h"

#include <algorithm>
#include <utility>

#include "base/path_segments.h"
#include "base/unicode.h"
#include "os/gtk_bookmarks.h"
#include "os/files.h"
#include "os/user_dirs.h"

namespace volumes {

namespace {

struct KnownFolder {
  std::string_view kind;
  std::string_view user_dir;  ///< the name in user-dirs.dirs, between "XDG_" and "_DIR"
};

// The order of the rows is the order in which these folders appear among the places.
constexpr KnownFolder kKnownFolders[] = {
    {"desktop", "DESKTOP"}, {"downloads", "DOWNLOAD"}, {"documents", "DOCUMENTS"},
    {"pictures", "PICTURES"}, {"music", "MUSIC"},      {"videos", "VIDEOS"},
};

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(base::last_segment(path));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%20b" to "a b", as 2 * 16 + 0 is 32, the space. A cut-off or non-hex escape or a zero
// byte refuses the whole text. UTF-8 is checked only at the end because one character may span
// several escapes, as in "%C3%A9".
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) return std::nullopt;
    char byte = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    if (byte == '\0') return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  if (!base::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

PlacesSource PlacesSource::current() {
  PlacesSource source;
  source.home = os::home_folder().value_or("/");
  // Needs `home` to be set first.
  source.config_home = os::config_home(source.home);
  return source;
}

std::optional<std::string> bookmark_location(std::string_view uri) {
  std::string_view rest;
  if (uri.starts_with("sftp://")) {
    rest = uri.substr(7);
  } else if (uri.starts_with("ssh://")) {
    rest = uri.substr(6);
  } else {
    return std::nullopt;
  }
  std::size_t slash = rest.find('/');
  // Without a slash, `slash` is npos and the authority is the whole rest.
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  std::optional<std::string> host = percent_decoded(authority);
  // A port has no place in an SSH location; the user's ssh configuration is where a port belongs.
  if (!host || host->empty() || host->find_first_of(":/ ") != std::string::npos || host->back() == '@') {
    return std::nullopt;
  }
  std::optional<std::string> folder = percent_decoded(path);
  if (!folder) return std::nullopt;
  std::string location = "ssh://" + *host;
  if (!folder->empty() && *folder != "/") location += without_trailing_slashes(*folder);
  return location;
}

std::vector<vfs::Place> local_places(const PlacesSource& source) {
  std::vector<vfs::Place> places;
  std::string home = without_trailing_slashes(source.home);
  if (!home.empty() && base::is_valid_utf8(home)) places.push_back({"home", "Home", home});

  auto user_dirs = os::read_user_dirs(source.config_home, home);
  for (const KnownFolder& known : kKnownFolders) {
    auto found = user_dirs.find(std::string(known.user_dir));
    std::string folder;
    if (found != user_dirs.end()) {
      // Only the desktop has a fallback when it is not configured; the other kinds are then left
      // out.
      folder = found->second;
    } else if (known.kind == "desktop" && !home.empty()) {
      folder = home + "/Desktop";
    } else {
      continue;
    }
    // A known folder set to the home folder itself would only repeat the first place.
    if (folder == home || !base::is_valid_utf8(folder) || !os::is_existing_folder(folder)) continue;
    places.push_back({std::string(known.kind), last_component(folder), folder});
  }

  std::vector<vfs::Place> network;
  for (const os::GtkBookmark& bookmark : os::read_gtk_bookmarks(source.config_home)) {
    std::optional<std::string> location = bookmark_location(bookmark.uri);
    if (!location) continue;
    std::string name = bookmark.label;
    if (name.empty()) {
      std::string_view after_scheme = std::string_view(*location).substr(6);
      name = last_component(after_scheme);
    }
    if (!base::is_valid_utf8(name)) continue;
    network.push_back({"network", std::move(name), std::move(*location)});
  }
  // Names are compared without regard to ASCII case; equal ones keep their bookmark order.
  std::stable_sort(network.begin(), network.end(), [](const vfs::Place& a, const vfs::Place& b) {
    return base::ascii_lower(a.name) < base::ascii_lower(b.name);
  });
  places.insert(places.end(), network.begin(), network.end());
  return places;
}

}  // namespace volumes
