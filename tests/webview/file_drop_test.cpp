#include "webview/file_drop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace webview {
namespace {

using testing::ElementsAre;

TEST(UriListTest, GivesTheLocalFilePathsOfAListOfLocalFilesOnly) {
  std::string_view list =
      "# copied from the file manager\r\n"
      "file:///home/u/a%20b.txt\r\n"
      "file://localhost/home/u/%C3%A9t%C3%A9\r\n"
      "FILE:///tmp/upper\n"
      "\r\n"
      "  file:///home/u/spaced  \r\n"
      "file:///home/u/last";
  EXPECT_THAT(paths_from_uri_list(list).paths, ElementsAre("/home/u/a b.txt", "/home/u/\xC3\xA9t\xC3\xA9", "/tmp/upper",
                                                     "/home/u/spaced", "/home/u/last"));
  EXPECT_FALSE(paths_from_uri_list(list).refusal);
}

// A drop that leaves out anything gives no path and says why: no URI was a local file's, some were and others
// not (a web link, another computer's file, a bad escape), or a local file's path cannot be named back exactly
// (a name shown like another's counts as such). The usable items of a mixed drop are never given alone.
TEST(UriListTest, ADropThatLeavesAnythingOutIsRefusedWholeWithItsReason) {
  testing_support::TempDir folder;
  folder.write("a\xFF", "x");
  folder.write("a\xFE", "y");
  struct Row {
    std::string list;
    DropRefusalKind refusal;
  };
  for (const Row& row : {Row{"", DropRefusalKind::no_local_file},
                         Row{"# only a comment\r\n", DropRefusalKind::no_local_file},
                         Row{"http://example.com/a\r\n", DropRefusalKind::no_local_file},
                         Row{"file://otherhost/a\r\nhttps://example.com/b", DropRefusalKind::no_local_file},
                         Row{"file:///home/u/a\r\nhttps://example.com/b", DropRefusalKind::not_only_local},
                         Row{"file:///home/u/a\r\nfile://otherhost/home/u/remote", DropRefusalKind::not_only_local},
                         Row{"file:///home/u/a\r\nfile:///home/u/bad%zz", DropRefusalKind::not_only_local},
                         Row{"file:///home/u/a\r\nfile:relative", DropRefusalKind::not_only_local},
                         Row{"http://example.com/a\r\nfile:///home/u/nul%00name", DropRefusalKind::unreadable_path},
                         Row{"file:///home/u/a\r\nfile:///home/u/latin1-%E9", DropRefusalKind::unreadable_path},
                         Row{"file:///home/u/latin1-%E9", DropRefusalKind::unreadable_path},
                         Row{"file://" + folder.str() + "/a%EF%BF%BD", DropRefusalKind::unreadable_path}}) {
    const DroppedPaths drop = paths_from_uri_list(row.list);
    EXPECT_TRUE(drop.paths.empty()) << row.list;
    EXPECT_EQ(drop.refusal, row.refusal) << row.list;
  }
}

TEST(FileDropPayloadTest, NamesThePathsAndThePosition) {
  EXPECT_EQ(file_drop_payload({{"/a \"b\"", "/c"}, std::nullopt}, 10.4, 20.6),
            R"({"paths":["/a \"b\"","/c"],"position":{"x":10,"y":21}})");
  EXPECT_EQ(file_drop_payload({{}, DropRefusalKind::no_local_file}, 1, 2),
            R"({"paths":[],"position":{"x":1,"y":2},"reason":"no local file"})");
  EXPECT_EQ(file_drop_payload({{}, DropRefusalKind::not_only_local}, 1, 2),
            R"({"paths":[],"position":{"x":1,"y":2},"reason":"not only local files"})");
  EXPECT_EQ(file_drop_payload({{}, DropRefusalKind::unreadable_path}, 1, 2),
            R"({"paths":[],"position":{"x":1,"y":2},"reason":"unreadable path"})");
}

}  // namespace
}  // namespace webview
