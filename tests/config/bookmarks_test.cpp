/*
 * Checks how folder bookmarks are taken from two sources: the text of a GTK bookmarks file and a
 * JSON list. The GTK parser drops lines it cannot use and keeps the rest, while the JSON reader
 * refuses the whole list when one entry is malformed. The file reader sits on top of the GTK
 * parser and answers with an empty list on failure, so its callers never see an error.
 */
#include "config/bookmarks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace config {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::FailsWith;
using testing_support::HasValue;

TEST(GtkBookmarks, TakesLocalFileLinesWithTheirLabels) {
  // Seven of the fifteen lines survive. Other schemes, the blank line, a file URI with a host, a
  // path that decodes to invalid UTF-8 and a path ending in two dots are dropped. A missing or
  // blank label falls back to the last path component, and a bad escape such as %zz stays as
  // written.
  const auto bookmarks = parse_gtk_bookmarks(
      "file:///home/u/My%20Music Music\n"
      "file:///home/u/Projects\r\n"
      "sftp://host/srv Server\n"
      "smb://nas/share\n"
      "trash:///\n"
      "\n"
      "file:///home/u/caf%C3%A9\n"
      "file:///home/u/bad%FF Broken\n"
      "file://host/share Remote\n"
      "file:///  Root\n"
      "file:///\n"
      "file:///home/u/..\n"
      "file:///home/u/docs/\n"
      "file:///home/u/100%zz   Label with spaces   \n"
      "file:///home/u/last");
  EXPECT_THAT(bookmarks, ElementsAre(Bookmark{"Music", "/home/u/My Music"}, Bookmark{"Projects", "/home/u/Projects"},
                                     Bookmark{"caf\xc3\xa9", "/home/u/caf\xc3\xa9"}, Bookmark{"Root", "/"},
                                     Bookmark{"docs", "/home/u/docs/"}, Bookmark{"Label with spaces", "/home/u/100%zz"},
                                     Bookmark{"last", "/home/u/last"}));
}

TEST(GtkBookmarks, UnreadableOrNonUtf8FileGivesNothing) {
  testing_support::TempDir temp;
  EXPECT_THAT(read_gtk_bookmarks(temp.str() + "/missing"), IsEmpty());
  EXPECT_THAT(read_gtk_bookmarks(temp.str()), IsEmpty());
  // The lone byte E9 is not valid UTF-8 and spoils the whole file, so even the well-formed first
  // line is not taken.
  temp.write("latin1", "file:///home/u/a A\nfile:///home/u/b \xe9t\xe9\n");
  EXPECT_THAT(read_gtk_bookmarks(temp.str() + "/latin1"), IsEmpty());
  temp.write("good", "file:///home/u/a A\n");
  EXPECT_THAT(read_gtk_bookmarks(temp.str() + "/good"), ElementsAre(Bookmark{"A", "/home/u/a"}));
}

TEST(GtkBookmarks, FinalComponent) {
  EXPECT_EQ(final_component("/a/b"), "b");
  EXPECT_EQ(final_component("/a/b/"), "b");
  EXPECT_EQ(final_component("/a/b/."), "b");
  EXPECT_EQ(final_component("/a/b//"), "b");
  EXPECT_EQ(final_component("/"), std::nullopt);
  EXPECT_EQ(final_component("//"), std::nullopt);
  EXPECT_EQ(final_component("/a/.."), std::nullopt);
  EXPECT_EQ(final_component("/a/../"), std::nullopt);
}

TEST(BookmarksJson, ReadsObjectsAndPairs) {
  EXPECT_THAT(bookmarks_from_json(json::parse(R"([{"name": "A", "path": "/a", "icon": 3}, ["B", "/b"]])")),
              HasValue(std::vector<Bookmark>{{"A", "/a"}, {"B", "/b"}}));
  for (const char* refused : {R"({})", R"([{"name": "A"}])", R"([{"name": "A", "path": 1}])", R"([["A"]])",
                              R"([["A", "/a", "x"]])", R"([3])", R"("x")"}) {
    EXPECT_THAT(bookmarks_from_json(json::parse(refused)), FailsWith(base::ErrorKind::invalid_input)) << refused;
  }
}

}  // namespace
}  // namespace config
