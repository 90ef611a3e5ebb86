/*
 * Checks how the list of places is put together from a home folder, the XDG user-dirs file and the
 * GTK bookmarks. The FakeHome fixture writes those two files into a temporary home, and
 * local_places reads them through the source it is given. Further tests call the bookmark
 * conversion and the two file parsers directly, mainly for input that must be dropped.
 */
#include "volumes/places.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "os/gtk_bookmarks.h"
#include "os/user_dirs.h"
#include "support/place_printer.h"
#include "support/temp_dir.h"

namespace volumes {
namespace {

namespace fs = std::filesystem;

/// A home folder of its own with its configuration folder inside.
class FakeHome : public ::testing::Test {
 protected:
  // Both paths point into the temporary folder, so the real user's home and configuration stay out
  // of the result.
  PlacesSource source() const { return {home_.str(), home_.str() + "/.config"}; }
  void folder(const std::string& relative) { fs::create_directories(home_.path() / relative); }
  void user_dirs(const std::string& text) { home_.write(".config/user-dirs.dirs", text); }
  void bookmarks(const std::string& text) { home_.write(".config/gtk-3.0/bookmarks", text); }
  std::string at(const std::string& relative) const { return home_.str() + "/" + relative; }

  testing_support::TempDir home_;
};

TEST_F(FakeHome, KnownFoldersInTheirOrderFromUserDirs) {
  for (const char* name : {"Desktop", "Downloads", "Documents", "Pictures", "Videos", "elsewhere"}) folder(name);
  // The place must keep the link's own name, "Bilder", and not the name of its target,
  // "elsewhere".
  fs::create_directory_symlink(at("elsewhere"), at("Bilder"));
  // The lines are out of order on purpose, since the list follows its own fixed order. Documents
  // points to a missing folder and is dropped even though "Documents" exists, and Music is dropped
  // because it names the home folder itself.
  user_dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"" + at("Downloads") + "\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Bilder/\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n");
  std::vector<vfs::Place> places = local_places(source());
  std::vector<vfs::Place> expected = {
      {"home", "Home", home_.str()},
      {"desktop", "Desktop", at("Desktop")},
      {"downloads", "Downloads", at("Downloads")},
      {"pictures", "Bilder", at("Bilder")},
      {"videos", "Videos", at("Videos")},
  };
  EXPECT_EQ(places, expected);
}

TEST_F(FakeHome, WithoutUserDirsOnlyTheDesktopFallsBack) {
  // "Downloads" and "Music" exist, but without a user-dirs file only the desktop is looked for
  // under its usual name.
  for (const char* name : {"Desktop", "Downloads", "Music"}) folder(name);
  EXPECT_EQ(local_places(source()),
            (std::vector<vfs::Place>{{"home", "Home", home_.str()}, {"desktop", "Desktop", at("Desktop")}}));
}

TEST(Places, HomeIsListedEvenWhenItDoesNotExist) {
  EXPECT_EQ(local_places({"/nonexistent/home/u", "/nonexistent/home/u/.config"}),
            (std::vector<vfs::Place>{{"home", "Home", "/nonexistent/home/u"}}));
}

TEST_F(FakeHome, NetworkBookmarksBecomeSshPlacesSortedByName) {
  // The file, smb and davs lines and the one with port 2222 give no place. A bookmark without a
  // label is named after the last part of its path, decoded, as in "My Files".
  bookmarks(
      "file:///home/u/Projects Projects\n"
      "sftp://b.example.org/srv/data\n"
      "sftp://alice@A.example.org/home/alice Alpha\n"
      "ssh://a.example.org/ alpha\n"
      "smb://nas/photos Photos\n"
      "sftp://host:2222/x Ported\n"
      "davs://dav.example.org/ Dav\n"
      "sftp://c.example.org/My%20Files\n");
  std::vector<vfs::Place> places = local_places(source());
  ASSERT_GE(places.size(), 1u);
  places.erase(places.begin());  // home; there is no desktop folder
  // The order ignores case first and uses it only for ties: "Alpha" precedes "alpha", and "My
  // Files" comes after "data", which plain byte order would reverse.
  std::vector<vfs::Place> expected = {
      {"network", "Alpha", "ssh://alice@A.example.org/home/alice"},
      {"network", "alpha", "ssh://a.example.org"},
      {"network", "data", "ssh://b.example.org/srv/data"},
      {"network", "My Files", "ssh://c.example.org/My Files"},
  };
  EXPECT_EQ(places, expected);
}

TEST(BookmarkLocations, OnlyServerFoldersWithALocationHere) {
  struct Case {
    std::string uri;
    std::optional<std::string> location;
  };
  // Escapes must decode to valid UTF-8 without a NUL: "%FF", "%00" and the cut "%4" are refused. A
  // port rules out a location even when it is 22, the usual one for SSH, and so does an empty
  // host.
  for (const Case& c : {
           Case{"sftp://host", "ssh://host"},
           Case{"sftp://host/", "ssh://host"},
           Case{"sftp://u@host/a/b/", "ssh://u@host/a/b"},
           Case{"sftp://host/%E2%82%AC", "ssh://host/\u20AC"},
           Case{"sftp://host/%FF", std::nullopt},
           Case{"sftp://host/a%00b", std::nullopt},
           Case{"sftp://host/%4", std::nullopt},
           Case{"sftp://host:22/a", std::nullopt},
           Case{"sftp:///a", std::nullopt},
           Case{"file:///srv", std::nullopt},
           Case{"smb://nas/share", std::nullopt},
           Case{"ftp://host/", std::nullopt},
       }) {
    EXPECT_EQ(bookmark_location(c.uri), c.location) << c.uri;
  }
}

TEST(UserDirsFile, ValuesQuotesAndEscapes) {
  // Home is passed with a trailing slash, which must not show up doubled in the values. Unquoted
  // and relative values are dropped, as are "$HOMEX", which merely starts like "$HOME", and
  // "XDG_DIR", which has no name between prefix and suffix.
  auto dirs = os::parse_user_dirs(
      "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
      "  XDG_MUSIC_DIR = \"/data/Mu\\\"sic\"  \n"
      "XDG_VIDEOS_DIR=$HOME/Unquoted\n"
      "XDG_PICTURES_DIR=\"relative/Pictures\"\n"
      "XDG_TEMPLATES_DIR=\"$HOMEX/T\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOME\"\n"
      "XDG_DIR=\"/x\"\n",
      "/home/u/");
  EXPECT_EQ(dirs, (std::map<std::string, std::string>{
                      {"DESKTOP", "/home/u/Desk top"}, {"MUSIC", "/data/Mu\"sic"}, {"PUBLICSHARE", "/home/u"}}));
}

TEST(GtkBookmarksFile, UriAndOptionalLabelPerLine) {
  // The first space ends the URI and the rest of the line is the label, spaces included. The
  // carriage return is removed and the blank line skipped.
  EXPECT_EQ(os::parse_gtk_bookmarks("sftp://h/x My label with spaces\r\n\nfile:///tmp\n"),
            (std::vector<os::GtkBookmark>{{"sftp://h/x", "My label with spaces"}, {"file:///tmp", ""}}));
}

}  // namespace
}  // namespace volumes
