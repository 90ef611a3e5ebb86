/*
 * Checks distinct_names() with a table of short lists and with one list of sixteen identical
 * pairs. The expected names are put together by suffixed() from digests written out as constants,
 * so the tests compute no hash themselves. Results are compared in input order, and a name that
 * does not repeat must come back unchanged.
 */
#include "entry_names/distinct_names.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace entry_names {
namespace {

using ::testing::ElementsAreArray;

// SHA-256 of the keys used below, as 64 lowercase hexadecimal digits.
constexpr const char* kDigestK1 = "6ab9f1eb8f7d3388f4f9d586f66e99fd54080df2c446f0e58668b09c08a16dd0";
constexpr const char* kDigestK2 = "015f7e6bc5aeaf483724089e9252cc13b50951a6b69412522765cff4d780306e";
// Two keys whose digests share their first 12 digits ("d62e9e29abba"); "key-467610" sorts first.
constexpr const char* kDigestEarly = "d62e9e29abba489234e53f2f2db866d5592774c1d46a0828723263cd8b57ebbc";
// The two digests part at digit 13, "4" against "a", so 16 digits are enough to tell them apart.
constexpr const char* kDigestLate = "d62e9e29abbaae61371192b3c7b23fe0608266d086050f06ab93afa85dd45def";

// For example, "a.txt" with kDigestK1 and 12 digits gives "a.txt [6ab9f1eb8f7d]".
std::string suffixed(const std::string& name, const std::string& digest, std::size_t digits) {
  return name + " [" + digest.substr(0, digits) + "]";
}

// The title becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct Case {
  const char* title;
  std::vector<NamePair> pairs;
  std::vector<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class DistinctNamesTable : public ::testing::TestWithParam<Case> {};

TEST_P(DistinctNamesTable, GivesTheExpectedNames) {
  const Case& c = GetParam();
  EXPECT_THAT(distinct_names(c.pairs), ElementsAreArray(c.expected));
}

// On a clash the order of the keys decides, not the order of the list: "key-467610" stands second
// yet keeps 12 digits, while "key-4889369" grows to 16. In the last row a real name already equals
// the 12-digit form for k1, so k1 moves on to 16 digits and the real name stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistinctNamesTable,
    ::testing::Values(
        Case{"empty", {}, {}},
        Case{"different_names_unchanged",
             {{"b.txt", "k2"}, {"a.txt", "k1"}, {"A.txt", "k3"}},
             {"b.txt", "a.txt", "A.txt"}},
        Case{"folder_already_added_needs_no_digest",
             {{"a.txt (from /home/u/x)", "k1"}, {"a.txt (from /home/u/y)", "k2"}},
             {"a.txt (from /home/u/x)", "a.txt (from /home/u/y)"}},
        Case{"repeated_name_gets_12_digits_each",
             {{"a.txt", "k1"}, {"a.txt", "k2"}, {"other", "k3"}},
             {suffixed("a.txt", kDigestK1, 12), suffixed("a.txt", kDigestK2, 12), "other"}},
        Case{"equal_prefix_first_key_keeps_12",
             {{"a.txt", "key-4889369"}, {"a.txt", "key-467610"}},
             {suffixed("a.txt", kDigestLate, 16), suffixed("a.txt", kDigestEarly, 12)}},
        Case{"candidate_taken_by_a_real_name_grows_by_4",
             {{"a.txt", "k1"}, {"a.txt", "k2"}, {suffixed("a.txt", kDigestK1, 12), "k3"}},
             {suffixed("a.txt", kDigestK1, 16), suffixed("a.txt", kDigestK2, 12),
              suffixed("a.txt", kDigestK1, 12)}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

TEST(DistinctNames, EqualKeysGrowTheSuffixUntilPastTheDigest) {
  const std::string key = "/trash/files/a b \xC3\xA9~-._";
  const std::string digest = "2968a11957e663a946b537332be65eb842532bae68c629d56f5ba461fc337e6f";
  // Lengths from 12 to 64 in steps of 4 give 14 names, so sixteen pairs leave two that need more
  // than the digest.
  const std::vector<NamePair> pairs(16, NamePair{"a.txt", key});

  const std::vector<std::string> names = distinct_names(pairs);

  ASSERT_EQ(names.size(), 16u);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(names[i], suffixed("a.txt", digest, 12 + 4 * i)) << i;
  // The slashes, the spaces and both UTF-8 bytes of the accented letter are percent-encoded in
  // uppercase, while "~-._" stay. Past the digest the suffix grows by four dashes at a time.
  const std::string encoded = "%2Ftrash%2Ffiles%2Fa%20b%20%C3%A9~-._";
  EXPECT_EQ(names[13], "a.txt [" + digest + "]");
  EXPECT_EQ(names[14], "a.txt [" + digest + "-" + encoded + "----]");
  EXPECT_EQ(names[15], "a.txt [" + digest + "-" + encoded + "--------]");
}

}  // namespace
}  // namespace entry_names
