#pragma once
/// The named starting points of this computer for the sidebar: the home folder, the XDG user folders and
/// the network bookmarks the user keeps in the desktop's file chooser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/interface_records.h"

namespace volumes {

/// Where the places are read from.
struct PlacesSource {
  std::string home;         ///< the home folder
  std::string config_home;  ///< holds user-dirs.dirs and gtk-3.0/bookmarks

  /// This process's: `os::home_folder()` and `os::config_home`.
  static PlacesSource current();
};

/// The places, built afresh; never fails, whatever cannot be read leaves out its own rows:
/// 1. kind "home", name "Home", the home folder, whether it exists or not;
/// 2. "desktop", "downloads", "documents", "pictures", "music", "videos" in this order, from the XDG user
///    folders (without user-dirs.dirs only the desktop, home + "/Desktop"), each only when it is an existing
///    folder (links followed), valid UTF-8 and not the home folder itself (a disabled entry); named by the
///    folder's last component;
/// 3. kind "network": the bookmarks whose address opens a folder of a server location (`bookmark_location`),
///    named by their label or else the last name in the address, sorted by lower-cased name byte by byte,
///    keeping file order among equal names.
std::vector<vfs::Place> local_places(const PlacesSource& source);

/// The location a bookmark address opens, or none. "sftp://[user@]host[/path]" and the same with "ssh://"
/// give the SSH location "ssh://[user@]host" + the percent-decoded path (the home folder when none); an
/// address with a port, an invalid percent sequence, a decoded NUL or a path that is not valid UTF-8 gives
/// none, and so do local file addresses and schemes without a location of their own here (smb, dav, ftp).
std::optional<std::string> bookmark_location(std::string_view uri);

}  // namespace volumes
