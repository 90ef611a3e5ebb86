#include "webview/file_drop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace webview {
namespace {

using testing::ElementsAre;

TEST(UriListTest, KeepsLocalFilePathsOnly) {
  std::string_view list =
      "# copied from the file manager\r\n"
      "file:///home/u/a%20b.txt\r\n"
      "file://localhost/home/u/%C3%A9t%C3%A9\r\n"
      "FILE:///tmp/upper\n"
      "\r\n"
      "file://otherhost/home/u/remote\r\n"
      "https://example.com/a\r\n"
      "file:///home/u/nul%00name\r\n"
      "file:///home/u/latin1-%E9\r\n"
      "file:///home/u/bad%zz\r\n"
      "file:relative\r\n"
      "  file:///home/u/spaced  \r\n"
      "file:///home/u/last";
  EXPECT_THAT(paths_from_uri_list(list), ElementsAre("/home/u/a b.txt", "/home/u/\xC3\xA9t\xC3\xA9", "/tmp/upper",
                                                     "/home/u/spaced", "/home/u/last"));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(FileDropPayloadTest, NamesThePathsAndThePosition) {
  EXPECT_EQ(file_drop_payload({"/a \"b\"", "/c"}, 10.4, 20.6),
            R"({"paths":["/a \"b\"","/c"],"position":{"x":10,"y":21}})");
}

}  // namespace
}  // namespace webview
