/*
 * Checks how a path is cut into segments under each rule for dot segments, and how segments are
 * joined again under a leading slash. A small helper turns the returned views into owned strings,
 * so results compare directly with literals.
 */
#include "base/path_segments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace base {
namespace {

using Segments = std::optional<std::vector<std::string>>;

// Keeps a refused path (nullopt) apart from a path without segments (an empty list).
Segments split(std::string_view path, DotSegments rule, std::string_view separators = "/") {
  auto views = split_path(path, rule, separators);
  if (!views) return std::nullopt;
  return std::vector<std::string>(views->begin(), views->end());
}

TEST(SplitPath, EachDotRuleAsNamed) {
  struct Case {
    std::string path;
    DotSegments rule;
    Segments segments;
  };
  using V = std::vector<std::string>;
  // Empty segments vanish under the rules tried here. With pop, "/a/./b/../c" drops the dot, lets
  // ".." take b away and leaves a and c, while ".." at the root has nothing to remove and is
  // ignored.
  const Case cases[] = {
      {"", DotSegments::keep, V{}},
      {"/", DotSegments::pop, V{}},
      {"//a///b/", DotSegments::keep, V{"a", "b"}},
      {"/a/./../b", DotSegments::keep, V{"a", ".", "..", "b"}},
      {"/a/./b/../c", DotSegments::pop, V{"a", "c"}},
      {"/../../a", DotSegments::pop, V{"a"}},
      {"/a/..", DotSegments::pop, V{}},
      {"/a/./b", DotSegments::refuse_parent, V{"a", "b"}},
      {"/a/../b", DotSegments::refuse_parent, std::nullopt},
      {"/a/..b/c..", DotSegments::refuse_parent, V{"a", "..b", "c.."}},
      {"/a/./b", DotSegments::refuse, std::nullopt},
      {"/a/../b", DotSegments::refuse, std::nullopt},
      {"/a/.b", DotSegments::refuse, V{"a", ".b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.path, c.rule), c.segments) << c.path;
}

TEST(SplitPath, AnyOfSeveralSeparatorsSplits) {
  EXPECT_EQ(split("a\\b/c", DotSegments::refuse_parent, "/\\"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split("a\\..\\b", DotSegments::refuse_parent, "/\\"), std::nullopt);
  EXPECT_EQ(split("a\\b", DotSegments::keep), (std::vector<std::string>{"a\\b"}));
}

TEST(SplitPath, SegmentsAreViewsIntoThePath) {
  const std::string path = "/ab//cd";
  const auto segments = split_path(path, DotSegments::keep);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 2u);
  // In "/ab//cd" the second segment starts after four characters and the empty segment, at offset
  // 5 of the caller's own string.
  EXPECT_EQ((*segments)[1].data() - path.data(), 5);
}

TEST(RootedPath, JoinsUnderOneSlash) {
  EXPECT_EQ(rooted_path({}), "/");
  EXPECT_EQ(rooted_path({"a"}), "/a");
  EXPECT_EQ(rooted_path({"a", "b c"}), "/a/b c");
}

}  // namespace
}  // namespace base
