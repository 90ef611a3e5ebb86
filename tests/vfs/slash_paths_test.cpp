/*
 * Pins the helpers that work on slash-separated paths as plain text: parents, names, breadcrumbs,
 * joining, containment, bare UNC servers and extensions. No file system is involved, so each
 * result follows from the spelling alone.
 */
#include "vfs/slash_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs/vfs.h"

namespace vfs {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;

TEST(SlashPaths, ParentOf) {
  // A trailing slash is ignored: this is the parent of /a/b, not /a/b itself.
  EXPECT_EQ(parent_of("/a/b/"), "/a");
  EXPECT_EQ(parent_of("/a"), "/");
  EXPECT_EQ(parent_of("~/x"), "~");
  EXPECT_EQ(parent_of("/"), std::nullopt);
  // A bare name has no slash to cut at, so it has no parent, just like the root.
  EXPECT_EQ(parent_of("a"), std::nullopt);
}

TEST(SlashPaths, FileNamesAndDisplayNames) {
  EXPECT_THAT(default_file_name("/a/b/"), HasValue(std::string("b")));
  EXPECT_THAT(default_file_name("/"), FailsWith(ErrorKind::invalid_input, "/ has no name"));
  // The root has no file name, so its display name falls back to the path instead of failing.
  EXPECT_EQ(default_display_name("/"), "/");
  EXPECT_EQ(default_display_name("/x/y"), "y");
}

TEST(SlashPaths, BreadcrumbsRunFromTheTop) {
  EXPECT_EQ(slash_breadcrumbs("/a/b"), (std::vector<Crumb>{{"/", "/"}, {"a", "/a"}, {"b", "/a/b"}}));
  EXPECT_EQ(slash_breadcrumbs("~/x"), (std::vector<Crumb>{{"~", "~"}, {"x", "~/x"}}));
}

TEST(SlashPaths, JoinRefusesNamesThatAreNotOneComponent) {
  EXPECT_THAT(join_slash_path("/dir", "a:b"), HasValue(std::string("/dir/a:b")));
  EXPECT_THAT(join_slash_path("/", "x"), HasValue(std::string("/x")));
  // An empty folder is taken as the root.
  EXPECT_THAT(join_slash_path("", "x"), HasValue(std::string("/x")));
  EXPECT_THAT(join_slash_path("/", "."), FailsWith(ErrorKind::invalid_input, "invalid name: \".\""));
  EXPECT_THAT(join_slash_path("/", "a/b"), FailsWith(ErrorKind::invalid_input, "invalid name: \"a/b\""));
  // The explicit length keeps the NUL inside the string. The message escapes it and the quote, so
  // the refused name stays readable.
  EXPECT_THAT(join_slash_path("/", std::string("a\0\"", 3)),
              FailsWith(ErrorKind::invalid_input, "invalid name: \"a\\u0000\\\"\""));
}

TEST(PathIsWithin, ComparesWholeComponents) {
  struct Row {
    const char* path;
    const char* container;
    bool inside;
  };
  // /a/bc starts with the text /a/b but is a sibling, so a plain prefix test would be wrong. A
  // path also counts as within itself.
  for (const Row& row : {Row{"/a/b", "/a/b/", true}, Row{"/a/bc", "/a/b", false}, Row{"/a", "/", true},
                         Row{"/a/b/c", "/a", true}, Row{"/a", "/a/b", false}, Row{"/", "/", true}}) {
    EXPECT_EQ(path_is_within(row.path, row.container), row.inside) << row.path << " in " << row.container;
  }
}

TEST(UncServerName, OnlyABareServer) {
  EXPECT_EQ(unc_server_name("\\\\srv"), "srv");
  EXPECT_EQ(unc_server_name("//srv"), "srv");
  EXPECT_EQ(unc_server_name("\\\\srv\\share"), std::nullopt);
  // In Windows paths a ? or . after the two backslashes marks a device or verbatim path, not a
  // server.
  EXPECT_EQ(unc_server_name("\\\\?\\C:"), std::nullopt);
  EXPECT_EQ(unc_server_name("\\\\.\\pipe"), std::nullopt);
  EXPECT_EQ(unc_server_name("\\\\"), std::nullopt);
  EXPECT_EQ(unc_server_name("/srv"), std::nullopt);
}

TEST(SplitExtension, AtTheFirstDotNotAtTheStart) {
  using Parts = std::pair<std::string_view, std::string_view>;
  // Splitting at the first dot keeps .tar.gz in one piece.
  EXPECT_EQ(split_extension("report.tar.gz"), (Parts{"report", ".tar.gz"}));
  EXPECT_EQ(split_extension(".profile"), (Parts{".profile", ""}));
  EXPECT_EQ(split_extension("README"), (Parts{"README", ""}));
  // The leading dot belongs to the name, so the split is at the second dot.
  EXPECT_EQ(split_extension(".a.b"), (Parts{".a", ".b"}));
}

}  // namespace
}  // namespace vfs
