/*
 * Tests how typed words are matched to visited folders and how the hits are ranked. query_words
 * prepares the words, match_entry tries them on one entry, match_quality compares places within a
 * path, and query_blocking runs the list, sorts, cuts and prunes. Time and the folder check are
 * passed in, so most cases need neither clock nor disk. A query also returns the list it leaves
 * and whether that list changed, which is separate from what it shows.
 */
#include "jumps/matching.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace jumps {
namespace {

using matching::JumpCandidate;
using testing_support::TempDir;

// A fixed present in seconds, so ages and scores do not depend on when the test runs.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kDay = 86'400;

// Replaces the look at the disk and reports each folder as present, so the invented paths below
// are not treated as missing.
bool any_folder(const std::string&) { return true; }

// Runs one entry through the matcher. The returned flag says whether the entry stays in the list,
// not whether it matched: it must be true even for a query without a hit, which shows as an empty
// candidate list.
std::optional<JumpCandidate> candidate_for(const std::string& path, const std::string& query) {
  std::vector<JumpCandidate> candidates;
  const bool kept = matching::match_entry(query_words(query), std::nullopt, kNow, Entry{path, 1.0, kNow}, candidates,
                                          any_folder);
  EXPECT_TRUE(kept);
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

TEST(JumpMatcherTest, FindsWordsExactlyOrWithFewTypos) {
  const struct {
    std::string path;
    std::string query;
    bool listed;
    unsigned typos;
    std::vector<MatchRange> ranges;
  } cases[] = {
      {"local:///home/me/Documents", "dc", false, 0, {}},
      {"local:///home/me/Documents", "dcouments", true, 1, {{9, 18}}},
      {"local:///home/me/Documents", "dokumente", true, 2, {{9, 18}}},
      {"local:///home/me/Documents", "documnt", true, 1, {{9, 17}}},
      {"local:///home/me/docs", "docs", true, 0, {{9, 13}}},
      {"local:///home/me/docs", "dox", true, 1, {{9, 12}}},
      // "me" is first found in "home".
      {"local:///home/me/projects", "me pro", true, 0, {{3, 5}, {9, 12}}},
      // Touching ranges merge.
      {"local:///home/me/projects", "proj jects", true, 0, {{9, 17}}},
      {"local://C:\\Users\\Me\\Work", "me/work", true, 0, {{9, 16}}},
      {"local://C:\\Users\\Me\\Work", "me\\work", true, 0, {{9, 16}}},
      {"local://C:\\Users\\Me\\Work", "users", true, 0, {{3, 8}}},
      // No slash rule for other locations: ranges count from the first character.
      {"ssh://host/a\\b", "a/b", true, 1, {{11, 14}}},
      {"ssh://host/home/me", "HOME", true, 0, {{11, 15}}},
      // "İ" maps to "i" and U+0307, one more character than the word has.
      {"local:///data/\xC4\xB0stanbul", "istanbul", true, 1, {{6, 14}}},
      // Both sides map character by character, so a final capital sigma matches itself.
      {"local:///srv/\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\xA3", true, 0, {{5, 7}}},
      {"local:///srv/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", true, 0, {{5, 9}}},
      // A character outside the BMP counts two UTF-16 units.
      {"local:///x/\xF0\x9F\x98\x80/docs", "docs", true, 0, {{6, 10}}},
      {"local:///home/me/docs", "docs nothing", false, 0, {}},
  };
  for (const auto& one : cases) {
    const auto found = candidate_for(one.path, one.query);
    ASSERT_EQ(found.has_value(), one.listed) << one.path << " / " << one.query;
    // For a query that should find nothing there is no candidate to compare.
    if (!found) continue;
    EXPECT_EQ(found->typos, one.typos) << one.path << " / " << one.query;
    EXPECT_EQ(found->ranges, one.ranges) << one.path << " / " << one.query;
  }
}

TEST(JumpMatcherTest, QueryWordsSplitAtWhiteSpaceAndMapEachCharacter) {
  // The bytes E2 80 83 are U+2003, a wide space that separates words like a blank. The literal is
  // split after them because B and A are hexadecimal digits and would be read as part of the
  // escape.
  EXPECT_EQ(query_words(" \tFoo\xE2\x80\x83" "BAR  "), (std::vector<std::string>{"foo", "bar"}));
  // The last letter becomes the ordinary small sigma, not the form used at the end of a word.
  // Paths are mapped in the same way, so the two sides agree.
  EXPECT_EQ(query_words("\xCE\x9F\xCE\xA3"), (std::vector<std::string>{"\xCE\xBF\xCF\x83"}));
  EXPECT_TRUE(query_words("   ").empty());
}

TEST(JumpMatcherTest, QualityPrefersFewerErrorsThenWordBoundaries) {
  const std::u32string path = U"a/docx/bdoc";
  // "doc" at 2..5 has a letter after it; at 8..11 a letter before it and none after.
  EXPECT_LT(matching::match_quality(path, 3, 0, 8, 11), matching::match_quality(path, 3, 1, 2, 5));
  // The match begins right after a slash but is followed by the x of "docx", so one of its two
  // sides is no word boundary.
  EXPECT_EQ(matching::match_quality(path, 3, 0, 2, 5).boundary, 1u);
  // The word has 4 characters and the match covers 5 - 2 = 3, hence a gap of 1.
  EXPECT_EQ(matching::match_quality(path, 4, 1, 2, 5).length_gap, 1u);
}

std::vector<std::string> paths_of(const std::vector<JumpMatch>& matches) {
  std::vector<std::string> paths;
  for (const JumpMatch& match : matches) paths.push_back(match.path);
  return paths;
}

TEST(JumpQueryTest, OrdersByHostClassThenTyposThenScore) {
  const std::vector<Entry> entries{
      {"ssh://b/work", 1.0, kNow},
      {"local:///srv/work", 1.0, kNow},
      {"ssh://a/wokr", 1.0, kNow},
      // 30 minutes ago with rank 1 scores 4.0; 2 days ago with rank 10 scores 5.0.
      {"local:///srv/work2", 1.0, kNow - 1800},
      {"local:///srv/work3", 10.0, kNow - 2 * kDay},
  };
  // With host "a" near, its entry leads in spite of a typo, because the host class is compared
  // first. Local folders come next, where the score of 5.0 puts "work3" ahead of "work2" with 4.0,
  // and other hosts follow.
  auto near_a = query_blocking(entries, {"work"}, "a", 20, kNow, any_folder);
  EXPECT_EQ(paths_of(near_a.matches), (std::vector<std::string>{"ssh://a/wokr", "local:///srv/work3", "local:///srv/work",
                                                                "local:///srv/work2", "ssh://b/work"}));
  // Without a near host both ssh entries fall into the last class, and there the one without a
  // typo goes first.
  auto no_near = query_blocking(entries, {"work"}, std::nullopt, 20, kNow, any_folder);
  EXPECT_EQ(paths_of(no_near.matches), (std::vector<std::string>{"local:///srv/work3", "local:///srv/work",
                                                                 "local:///srv/work2", "ssh://b/work", "ssh://a/wokr"}));
  EXPECT_FALSE(no_near.changed);
  // No words: every entry, no ranges.
  auto all = query_blocking(entries, {}, std::nullopt, 20, kNow, any_folder);
  ASSERT_EQ(all.matches.size(), 5u);
  for (const JumpMatch& match : all.matches) EXPECT_TRUE(match.matches.empty());
}

TEST(JumpQueryTest, CutsEachClassToTheLimitAndKeepsListOrderOnEqualKeys) {
  std::vector<Entry> entries;
  for (int i = 0; i < 25; ++i) entries.push_back({"local:///f/" + std::to_string(i), 1.0, kNow});
  entries.push_back({"ssh://h/f", 1.0, kNow});
  auto outcome = query_blocking(entries, {}, std::nullopt, 20, kNow, any_folder);
  // The limit of 20 applies to each class, not to the total: 20 of the 25 local entries and the
  // single remote one make 21.
  ASSERT_EQ(outcome.matches.size(), 21u);
  // The keys are equal, so the order is that of the list. Sorting by path instead would put "10"
  // right after "1".
  for (int i = 0; i < 20; ++i) EXPECT_EQ(outcome.matches[i].path, "local:///f/" + std::to_string(i));
  EXPECT_EQ(outcome.matches[20].path, "ssh://h/f");
}

TEST(JumpQueryTest, PrunesOnlyMissingFoldersUnvisitedForNinetyDays) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "here");
  const std::string here = "local://" + dir.str() + "/here";
  const std::vector<Entry> entries{
      {"local://" + dir.str() + "/gone89", 1.0, kNow - 89 * kDay},
      {"local://" + dir.str() + "/gone91", 1.0, kNow - 91 * kDay},
      {here, 1.0, kNow - 400 * kDay},
  };
  // No folder check is passed here, so the default one looks at the disk.
  auto listed = query_blocking(entries, {}, std::nullopt, 20, kNow);
  EXPECT_EQ(paths_of(listed.matches), (std::vector<std::string>{here}));
  // Showing and keeping are separate. The folder missing for 89 days is hidden but stays, perhaps
  // to return; the one at 91 days is removed; the existing one stays after 400 days without a
  // visit.
  EXPECT_EQ(listed.entries, (std::vector<Entry>{entries[0], entries[2]}));
  EXPECT_TRUE(listed.changed);

  // An entry that does not match every word stays, gone or not.
  auto unmatched = query_blocking(entries, query_words("\xE2\x98\x83\xE2\x98\x83\xE2\x98\x83"), std::nullopt, 20, kNow);
  EXPECT_TRUE(unmatched.matches.empty());
  EXPECT_EQ(unmatched.entries, entries);
  EXPECT_FALSE(unmatched.changed);
}

TEST(JumpQueryTest, AnswersPathsAndRanges) {
  EXPECT_EQ(serialize_matches({}), "[]");
  // Each range is written as a pair of start and end. A match without ranges keeps an empty array,
  // so the member is present in both cases.
  EXPECT_EQ(serialize_matches({{"local:///a", {{1, 2}, {3, 4}}}, {"ssh://h/", {}}}),
            R"([{"path":"local:///a","matches":[[1,2],[3,4]]},{"path":"ssh://h/","matches":[]}])");
}

}  // namespace
}  // namespace jumps
