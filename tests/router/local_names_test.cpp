// The local and Windows name rules and the shared path helpers the router's names are built on.
#include "vfs/names.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace {

using namespace testing_support;

using base::ErrorKind;
using vfs::Crumb;

// The order of the rules decides which message is shown: ".." also ends with a dot, yet it must be
// reported as reserved.
TEST(CheckWindowsName, FirstFailingRuleWins) {
  const std::string characters(vfs::kWindowsNameCharacters);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "The name is empty or reserved"},
      {".", "The name is empty or reserved"},
      {"..", "The name is empty or reserved"},
      {std::string(256, 'a'), "The name is longer than 255 characters"},
      {"a:b", characters},
      {"a\"b", characters},
      {"a\\b", characters},
      {"tab\there", characters},
      {"x.", "Names cannot end with a dot or a space on Windows"},
      {"x ", "Names cannot end with a dot or a space on Windows"},
      {"con.txt", "This name is reserved on Windows"},
      {"Nul", "This name is reserved on Windows"},
      {"com1.log", "This name is reserved on Windows"},
      {"LPT\u00B3", "This name is reserved on Windows"},
      {"CON .txt", "This name is reserved on Windows"},
  };
  for (const auto& [name, message] : refused) {
    EXPECT_THAT(vfs::check_windows_name(name), FailsWith(ErrorKind::invalid_input, message)) << name;
  }
  // Near misses that must pass: COM0 and COM10 lie outside the reserved digits, "console" only
  // begins like a device name, and a leading dot is fine.
  for (std::string name : {"COM0", "COM10", "console", "report.txt", "\u00E9t\u00E9", ".profile"}) {
    EXPECT_THAT(vfs::check_windows_name(name), IsOk()) << name;
  }
  // Characters outside the Basic Multilingual Plane count two units each.
  std::string emoji;
  // 127 emoji make 254 units, so "ab" reaches 256 and is refused, while "a" stops at the limit of
  // 255. Counted in bytes, the emoji alone would be 508 and both names would fail.
  for (int i = 0; i < 127; ++i) emoji += "\U0001F600";
  EXPECT_THAT(vfs::check_windows_name(emoji + "ab"), FailsWith(ErrorKind::invalid_input,
                                                               "The name is longer than 255 characters"));
  EXPECT_THAT(vfs::check_windows_name(emoji + "a"), IsOk());
}

TEST(CheckLocalName, AllowsEveryByteButSlashAndNul) {
  // Most of these break a Windows rule and must still pass, because a local name is not held to
  // those rules. The last one sits exactly on the length limit.
  for (const std::string& name : std::vector<std::string>{"a:b", "CON", "x.", "x ", "a\\b", "*?", std::string(255, 'n')}) {
    EXPECT_THAT(vfs::check_local_name(name), IsOk()) << name;
  }
  EXPECT_THAT(vfs::check_local_name(".."), FailsWith(ErrorKind::invalid_input, "The name is empty or reserved"));
  // The limit is in bytes here, so a name with many non-ASCII characters reaches it sooner than
  // under the Windows rule.
  EXPECT_THAT(vfs::check_local_name(std::string(256, 'n')),
              FailsWith(ErrorKind::invalid_input, "The name is longer than 255 bytes"));
  // The explicit length keeps the NUL in the string; without it the name would end at "a" and be
  // valid. The message shows the NUL as an escape, so it stays visible.
  EXPECT_THAT(vfs::check_local_name(std::string("a\0b", 3)),
              FailsWith(ErrorKind::invalid_input, "invalid name: \"a\\u0000b\""));
}

TEST(PathSegments, SplitsAtSlashOnlyAndTrims) {
  // Backslashes and inner spaces belong to the segment; only the space before the slash is
  // trimmed, and the empty piece between the two slashes is dropped.
  EXPECT_EQ(vfs::path_segments("a\\\\ b //c"), (std::vector<std::string>{"a\\\\ b", "c"}));
  // The no-break space is trimmed like a plain one, and the last piece, a lone space, becomes
  // empty and disappears.
  EXPECT_EQ(vfs::path_segments(" x / y\u00A0/ "), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(vfs::path_segments("///").empty());
}

TEST(SlashTerminatedBreadcrumbs, FolderCrumbsEndInSlash) {
  // The last crumb keeps the path as it was given, with or without a slash, since only the caller
  // knows whether it is a folder. The crumbs before it must be folders and get the slash.
  EXPECT_EQ(vfs::slash_terminated_breadcrumbs("/photos/2024"),
            (std::vector<Crumb>{{"/", "/"}, {"photos", "/photos/"}, {"2024", "/photos/2024"}}));
  EXPECT_EQ(vfs::slash_terminated_breadcrumbs("/photos/2024/"),
            (std::vector<Crumb>{{"/", "/"}, {"photos", "/photos/"}, {"2024", "/photos/2024/"}}));
  EXPECT_EQ(vfs::slash_terminated_breadcrumbs("/"), (std::vector<Crumb>{{"/", "/"}}));
}

TEST(LocalNames, TrailsNamesAndContainment) {
  vfs::VolumeNameCache volumes;
  volumes.replace({{"/", "System"}, {"/media/u/STICK", "My stick"}});
  // The doubled and trailing slashes leave no crumbs and no trace in the paths. A cached volume
  // name replaces only the label, so each crumb still leads to the real path.
  EXPECT_EQ(vfs::local_breadcrumbs("/media/u/STICK//a/", &volumes),
            (std::vector<Crumb>{{"System", "/"}, {"media", "/media"}, {"u", "/media/u"},
                                {"My stick", "/media/u/STICK"}, {"a", "/media/u/STICK/a"}}));
  EXPECT_EQ(vfs::local_breadcrumbs("/", nullptr), (std::vector<Crumb>{{"/", "/"}}));
  EXPECT_EQ(vfs::local_crumb_name("/media/u/stick", &volumes), "stick");  // exact keys, no case folding
  EXPECT_THAT(vfs::local_file_name("/a/b/"), HasValue(std::string("b")));
  // ".." points to another folder and is refused, whereas the trailing slash in the line above is
  // simply ignored.
  EXPECT_THAT(vfs::local_file_name("/a/.."), FailsWith(ErrorKind::invalid_input, "/a/.. has no name"));
  EXPECT_THAT(vfs::local_join("/", "x"), HasValue(std::string("/x")));
  // Containment compares whole segments: a folder contains itself, extra slashes do not matter,
  // and "/ab" is not inside "/a" although the text begins the same. Case counts, and a relative
  // path is never inside an absolute one.
  EXPECT_TRUE(vfs::local_is_same_or_inside("/a/b", "/a/"));
  EXPECT_TRUE(vfs::local_is_same_or_inside("/a//b/", "/a"));
  EXPECT_TRUE(vfs::local_is_same_or_inside("/anything", "/"));
  EXPECT_FALSE(vfs::local_is_same_or_inside("/A/b", "/a"));
  EXPECT_FALSE(vfs::local_is_same_or_inside("/ab", "/a"));
  EXPECT_FALSE(vfs::local_is_same_or_inside("/a", "/a/b"));
  EXPECT_FALSE(vfs::local_is_same_or_inside("a/b", "/a"));
}

// The folder gvfs's FUSE bridge gives a share is named by its share and server, in the trail and as a
// title; a name that does not follow the bridge's grammar exactly keeps its own name.
TEST(LocalNames, AShareFolderOfTheGvfsBridgeIsNamedByShareAndServer) {
  const std::string gvfs = "/run/user/1000/gvfs/";
  // Keys may come in any order and values are percent-decoded. The domain shows only together with
  // a user: "WORK\\ann@nas", but plain "nas" without one. A server holding "@" is refused because
  // "docs on evil@nas" would read as a user on nas.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"smb-share:server=127.0.0.1,share=share", "share on 127.0.0.1"},
      {"smb-share:share=Team%20Files,server=nas.local", "Team Files on nas.local"},
      {"smb-share:domain=WORK,server=nas,share=docs,user=ann", "docs on WORK\\ann@nas"},
      {"smb-share:server=nas,share=docs,user=ann", "docs on ann@nas"},
      {"smb-share:domain=WORK,server=nas,share=docs", "docs on nas"},
      {"smb-share:server=nas", std::nullopt},                        // no share
      {"smb-share:server=nas,share=docs,share=other", std::nullopt},  // a key twice
      {"smb-share:server=nas,share=docs,port=445", std::nullopt},     // another key
      {"smb-share:server=nas,share=", std::nullopt},                  // an empty value
      {"smb-share:server=nas,share=docs,", std::nullopt},             // an empty item
      {"smb-share:server=nas,share=a%2Fb", std::nullopt},             // "/" once decoded
      {"smb-share:server=nas,share=a%0Ab", std::nullopt},             // a control character
      {"smb-share:server=nas,share=%FF", std::nullopt},               // not UTF-8
      {"smb-share:server=nas,share=50%", std::nullopt},               // a bad escape
      {"smb-share:server=evil@nas,share=docs", std::nullopt},
      {"smb-share:server=nas,share=" + std::string(256, 'x'), std::nullopt},
      {"sftp:host=nas", std::nullopt},
  };
  for (const auto& [folder, name] : cases) {
    EXPECT_EQ(vfs::share_folder_name(gvfs + folder), name) << folder;
    // When the folder is not accepted as a share, the label is the raw folder name, with its
    // escapes left as they are.
    EXPECT_EQ(vfs::local_crumb_name(gvfs + folder, nullptr), name.value_or(folder)) << folder;
  }
  // Only a folder of a folder named "gvfs" is read so.
  EXPECT_EQ(vfs::share_folder_name("/home/u/smb-share:server=nas,share=docs"), std::nullopt);
  EXPECT_EQ(vfs::local_breadcrumbs(gvfs + "smb-share:server=nas,share=docs/reports", nullptr).back(),
            (Crumb{"reports", gvfs + "smb-share:server=nas,share=docs/reports"}));
  // The crumb before the last is the share folder: its label is the friendly name, but its path
  // keeps the raw one, or it would not lead back to the folder.
  EXPECT_EQ(vfs::local_breadcrumbs(gvfs + "smb-share:server=nas,share=docs/reports", nullptr).end()[-2],
            (Crumb{"docs on nas", gvfs + "smb-share:server=nas,share=docs"}));
}

}  // namespace
