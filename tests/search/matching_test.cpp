/*
 * Pins down how names are matched, ignored, filtered and scored, mostly through tables of inputs
 * with their expected results. Small helpers build a file entry, a filter or a parsed matcher, so
 * that each row names only what it tests. Matchers and ignore sets carry an optional quick test
 * for ASCII names beside their compiled patterns; two tests strip it from a copy and require the
 * same answers from both. The last tests fix exact score values, so a change to the ranking shows
 * up here.
 */
#include "search/matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/query.h"

namespace search {
namespace {

// The hidden flag comes from the caller and is not worked out from the name, so meta(".bashrc") is
// not marked hidden unless asked.
vfs::FileMeta meta(std::string name, std::optional<std::int64_t> modified = std::nullopt, std::uint64_t size = 0,
                   bool is_dir = false, bool hidden = false) {
  vfs::FileMeta entry;
  entry.name = std::move(name);
  entry.modified = modified;
  entry.size = size;
  entry.is_dir = is_dir;
  entry.hidden = hidden;
  return entry;
}

EntryFilter filter_of(std::string kind) {
  EntryFilter filter;
  filter.kind = std::move(kind);
  return filter;
}

// A text that fails to parse is recorded as a test failure with its message, and an empty matcher
// is returned so that the remaining cases still run.
NameMatcher matcher_of(std::string_view text, std::string_view mode, bool case_sensitive = false) {
  auto matcher = parse_matcher(text, mode, case_sensitive);
  EXPECT_TRUE(matcher.has_value()) << (matcher ? "" : matcher.error().message);
  return matcher ? std::move(*matcher) : NameMatcher{};
}

struct NameCase {
  std::string text;
  std::string mode;
  bool case_sensitive;
  std::string name;
  bool matches;
};

TEST(NameMatchingTest, ModesFoldAccentsAndCaseAsAsked) {
  // The hex escape ends at the dot because that is no hex digit; a letter from a to f there would
  // be read as part of it.
  const std::string decomposed = "Cafe\xCC\x81.txt";  // "e" followed by U+0301
  // Folding takes ø to o and ł to l, but æ and œ are not spelled out as two letters. With case
  // counted, accents count too, so "cafe" misses even the decomposed form. The words of "rapport
  // 2024" may come in either order but must all be present. In a glob, brackets are plain
  // characters, ? also takes a newline, and an empty text refuses "anything", which an empty regex
  // accepts.
  const std::vector<NameCase> cases{
      {"cafe", "contains", false, "Café.txt", true},
      {"cafe", "contains", false, "CAFÉ.TXT", true},
      {"cafe", "contains", false, decomposed, true},
      {"cafe", "contains", false, "cafx", false},
      {"cafe", "contains", true, "Café.txt", false},
      {"cafe", "contains", true, "CAFÉ.TXT", false},
      {"cafe", "contains", true, decomposed, false},
      {"ø", "contains", false, "Bjorn.txt", true},
      {"ł", "contains", false, "Lodz.txt", true},
      {"æ", "contains", false, "Æble", true},
      {"æ", "contains", false, "aeble", false},
      {"œ", "contains", false, "Œuvre", true},
      {"œ", "contains", false, "oeuvre", false},
      {"rapport 2024", "contains", false, "2024 Rapport final.docx", true},
      {"rapport 2024", "contains", false, "rapport.docx", false},
      {"   ", "contains", false, "anything", true},
      {"*.TXT", "glob", false, "notes.txt", true},
      {"*.TXT", "glob", true, "notes.txt", false},
      {"a?c", "glob", false, "abc", true},
      {"a?c", "glob", false, "abbc", false},
      {"a?c", "glob", false, "xabc", false},
      {"a?c", "glob", false, "a\nc", true},
      {"[ab].txt", "glob", false, "[ab].txt", true},
      {"[ab].txt", "glob", false, "a.txt", false},
      {"", "glob", false, "anything", false},
      {"", "regex", false, "anything", true},
      {"^\\d{4}-", "regex", false, "2024-plan.md", true},
      {"^\\d{4}-", "regex", false, "plan-2024.md", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(name_matches(matcher_of(c.text, c.mode, c.case_sensitive), c.name), c.matches)
        << c.mode << " '" << c.text << "' against '" << c.name << "'";
  }
}

/// The test of ASCII names answers and scores as the compiled patterns do: every text against every name,
/// in each mode and case, the matcher with its ASCII test and the same matcher without it.
TEST(NameMatchingTest, TheTestOfAsciiNamesAnswersAndScoresAsThePatterns) {
  const std::vector<std::string> texts = {"conf", "CONF", "Kit", "s", "i", "rapport 2024", "a.b", "x+y", "[ab]", "^$",
                                          "*.md", "*.MD", "a*a*a", "*a*b", "?", "a?c", "*", "**x**", "", "  "};
  const std::vector<std::string> names = {"config", "SETUP-CONF", "Confetti", "kit", "KIT", "sss", "I", "axb", "a.b",
                                          "x+y", "xxy", "[ab]", "a", "^$", "notes.md", "NOTES.MD", "md", ".md", "aaa",
                                          "aa", "ab", "zazb", "abcb", "a\nc", "", "2024 Rapport", "x"};
  for (const std::string mode : {"contains", "glob"}) {
    for (const bool case_sensitive : {false, true}) {
      for (const std::string& text : texts) {
        const NameMatcher matcher = matcher_of(text, mode, case_sensitive);
        // If the ASCII test were absent, the comparison below would set the patterns against
        // themselves and pass without testing anything.
        ASSERT_TRUE(matcher.ascii.has_value()) << mode << " '" << text << "'";
        // The stripped matcher is a copy, so both sides come from one parse and differ only in the
        // ASCII test.
        NameMatcher patterns_alone = matcher;
        patterns_alone.ascii.reset();
        for (const std::string& name : names) {
          EXPECT_EQ(name_matches(matcher, name), name_matches(patterns_alone, name))
              << mode << (case_sensitive ? " (case)" : "") << " '" << text << "' against '" << name << "'";
          EXPECT_EQ(name_score(matcher, name), name_score(patterns_alone, name))
              << mode << (case_sensitive ? " (case)" : "") << " '" << text << "' scoring '" << name << "'";
        }
      }
    }
  }
  // A text with a letter beyond ASCII, and a regular expression, keep the patterns for every name.
  EXPECT_FALSE(matcher_of("café", "contains").ascii.has_value());
  EXPECT_FALSE(matcher_of("é*", "glob").ascii.has_value());
  EXPECT_FALSE(matcher_of("conf", "regex").ascii.has_value());
  // A name beyond ASCII is tested by the patterns even where the text is ASCII.
  EXPECT_TRUE(name_matches(matcher_of("conf", "contains"), "cönfig"));
  // ö takes more than one byte in UTF-8, yet a single ? covers it.
  EXPECT_TRUE(name_matches(matcher_of("c?nfig", "glob"), "cönfig"));
}

TEST(NameMatchingTest, RefusalsCarryTheirOwnMessages) {
  EXPECT_EQ(parse_matcher("(", "regex", false).error().message, "missing ): (");
  EXPECT_EQ(parse_matcher("x", "Contains", false).error().message, kUnknownMode);
  // The limit is inclusive: 4096 characters are accepted and 4097 refused, whatever the mode of
  // these two calls.
  EXPECT_TRUE(parse_matcher(std::string(4096, 'a'), "regex", false).has_value());
  EXPECT_EQ(parse_matcher(std::string(4097, 'a'), "contains", false).error().message, kPatternTooLong);
  // One pattern that is too long fails the whole set, even beside a good one.
  EXPECT_EQ(build_ignore_set({".git", std::string(4097, 'a')}, false).error().message, kPatternTooLong);
}

TEST(NameMatchingTest, IgnorePatternsMatchWholeNames) {
  auto set = build_ignore_set({"node_modules", "*.tmp"}, false);
  ASSERT_TRUE(set.has_value());
  // Turns the filter's answer round. Hidden entries are let through by the true argument, so only
  // the ignore set can refuse a name here.
  const auto ignored = [&](std::string name) {
    return !passes_entry_filter(meta(std::move(name)), true, *set);
  };
  EXPECT_TRUE(ignored("node_modules"));
  EXPECT_TRUE(ignored("Node_Modules"));
  EXPECT_FALSE(ignored("node_modules2"));
  EXPECT_TRUE(ignored("x.TMP"));
  EXPECT_FALSE(ignored("x.tmp.txt"));
  // ".hidden" matches neither pattern; it is refused because its hidden flag is set and hidden
  // entries are not shown.
  EXPECT_FALSE(passes_entry_filter(meta(".hidden", std::nullopt, 0, false, true), false, *set));
}

// ASCII names are tested byte by byte; a name or a pattern beyond ASCII still folds accents and case.
TEST(NameMatchingTest, IgnorePatternsFoldAccentsBeyondAscii) {
  struct Case {
    std::vector<std::string> patterns;
    bool case_sensitive;
    std::string name;
    bool ignored;
  };
  // The rows put the letter beyond ASCII in the name, in the pattern, or in neither. "Büild" with
  // case counted does not ignore "Build", so accents are folded only when case is.
  const std::vector<Case> cases = {
      {{"node_modules", "*.tmp"}, false, "nöde_modules", true},
      {{"node_modules", "*.tmp"}, false, "NÖDE_MODULES", true},
      {{"node_modules", "*.tmp"}, false, "ä.TMP", true},
      {{"node_modules", "*.tmp"}, false, "nöde_modules2", false},
      {{"cönfig"}, false, "CONFIG", true},
      {{"cönfig"}, false, "config2", false},
      {{"c?nfig"}, false, "cönfig", true},
      {{"Build"}, true, "Build", true},
      {{"Build"}, true, "build", false},
      {{"Büild"}, true, "Build", false},
      {{".git", "*~"}, false, "ü~", true},
  };
  for (const Case& test : cases) {
    auto set = build_ignore_set(test.patterns, test.case_sensitive);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(!passes_entry_filter(meta(test.name), true, *set), test.ignored) << test.name;
  }
}

/// The byte-by-byte test of ASCII names answers as the compiled set: every set against every name, in
/// each case, with its ASCII test and without it.
TEST(NameMatchingTest, TheIgnoreTestOfAsciiNamesAnswersAsThePatterns) {
  const std::vector<std::vector<std::string>> sets = {
      {".git", "node_modules"}, {"*.md"}, {"*.MD", "*~"}, {"a*a*a"}, {"*a*b"}, {"?"}, {"a?c", "[ab]"}, {"*"},
      {"**x**"}, {""}, {"x+y", "^$"}};
  const std::vector<std::string> names = {".git", ".GIT", "node_modules", "notes.md", "NOTES.MD", "md", ".md", "a~",
                                          "aaa", "aa", "ab", "zazb", "a\nc", "abc", "[ab]", "a", "", "x", "xx+y",
                                          "x+y", "^$"};
  for (const bool case_sensitive : {false, true}) {
    for (const std::vector<std::string>& patterns : sets) {
      auto set = build_ignore_set(patterns, case_sensitive);
      ASSERT_TRUE(set.has_value());
      // An empty list would leave both sides on the compiled patterns, and the comparison would
      // hold trivially.
      ASSERT_FALSE(set->ascii_globs.empty()) << patterns.front();
      IgnoreMatchers patterns_alone = *set;
      patterns_alone.ascii_globs.clear();
      for (const std::string& name : names) {
        EXPECT_EQ(set->matches(name), patterns_alone.matches(name))
            << (case_sensitive ? "(case) '" : "'") << patterns.front() << "' against '" << name << "'";
      }
    }
  }
}

TEST(NameMatchingTest, ExtensionsAreLowerCasedSuffixesWithOneDot) {
  // Leading dots are reduced to one and inner dots are kept, so "..pdf" gives ".pdf" and "tar.gz"
  // gives ".tar.gz". Order and duplicates stay as given.
  EXPECT_EQ(extension_suffixes({"PDF", ".pdf", "..pdf", "tar.gz"}),
            (std::vector<std::string>{".pdf", ".pdf", ".pdf", ".tar.gz"}));
  EntryFilter pdf;
  pdf.suffixes = extension_suffixes({"PDF"});
  EXPECT_TRUE(pdf.passes(meta("a.pdf")));
  EXPECT_TRUE(pdf.passes(meta("B.PDF")));
  EXPECT_FALSE(pdf.passes(meta("pdf")));
  EXPECT_FALSE(pdf.passes(meta("a.pdfx")));
  EntryFilter archive;
  archive.suffixes = extension_suffixes({"tar.gz"});
  // The suffix is compared with the end of the whole name, so one that holds two dots can match.
  EXPECT_TRUE(archive.passes(meta("x.tar.gz")));
}

TEST(NameMatchingTest, FilterTestsKindSizeAndTimeInclusively) {
  const vfs::FileMeta folder = meta("f", 1000, 0, /*is_dir=*/true);
  const vfs::FileMeta file = meta("a", 2000, 100);
  const vfs::FileMeta undated = meta("u", std::nullopt, 100);
  EXPECT_FALSE(filter_of("files").passes(folder));
  EXPECT_TRUE(filter_of("folders").passes(folder));
  EXPECT_FALSE(filter_of("folders").passes(file));
  struct BoundCase {
    std::optional<std::uint64_t> min_size, max_size;
    std::optional<std::int64_t> after, before;
    const vfs::FileMeta* entry;
    bool passes;
  };
  // The file has size 100 and time 2000, so bounds equal to those values pass, while 101 as
  // minimum or 99 as maximum fails. An entry without a time fails either time bound, even one of
  // 0.
  const std::vector<BoundCase> cases{
      {100, 100, {}, {}, &file, true},   {101, {}, {}, {}, &file, false},  {{}, 99, {}, {}, &file, false},
      {{}, {}, 2000, {}, &file, true},   {{}, {}, 2001, {}, &file, false}, {{}, {}, 0, {}, &undated, false},
      {{}, {}, {}, 2000, &file, true},   {{}, {}, {}, 1999, &file, false}, {{}, {}, {}, 0, &undated, false},
  };
  for (const BoundCase& c : cases) {
    EntryFilter filter;
    filter.min_size = c.min_size;
    filter.max_size = c.max_size;
    filter.after = c.after;
    filter.before = c.before;
    EXPECT_EQ(filter.passes(*c.entry), c.passes);
  }
}

TEST(NameMatchingTest, ScoresRankWhereTheWordsBegin) {
  struct ScoreCase {
    std::string text;
    std::string mode;
    std::string name;
    std::int32_t score;
  };
  // A word scores 1000 when it is the name without its extension, 600 at the start of the name,
  // 400 at the start of a later word and 200 elsewhere. "an re" in "annual report" gives 500, the
  // mean of 600 and 400. A capital inside "AnnualReport" begins a word, and so does the letter
  // after a leading dot. The glob and the empty text both get 200.
  const std::vector<ScoreCase> cases{
      {"report", "contains", "report.pdf", 1000},     {"report", "contains", "Report-2024.pdf", 600},
      {"report", "contains", "annual_report.pdf", 400}, {"report", "contains", "AnnualReport.pdf", 400},
      {"report", "contains", "myreport.pdf", 200},    {"an re", "contains", "annual report", 500},
      {"bashrc", "contains", ".bashrc", 400},         {".bashrc", "contains", ".bashrc", 1000},
      {"report", "glob", "report", 200},              {"", "contains", "x", 200},
  };
  for (const ScoreCase& c : cases) {
    EXPECT_EQ(name_score(matcher_of(c.text, c.mode), c.name), c.score) << c.text << " in " << c.name;
  }
}

TEST(NameMatchingTest, HitScoreAddsRecencyAndTakesDepthAndLength) {
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t now = 100 * kDay;
  // Here a ten-letter name two days old at depth 3 gains 35 over its base of 600. A date one day
  // ahead is accepted and adds 119 to a base of 0, while an undated entry at depth 30 falls to
  // -261, so callers must expect negative scores.
  EXPECT_EQ(hit_score(600, meta("0123456789", now - 2 * kDay), 3, now), 635);
  EXPECT_EQ(hit_score(0, meta("a", now + kDay), 0, now), 119);
  EXPECT_EQ(hit_score(0, meta("a"), 30, now), -261);
  EXPECT_EQ(content_base(matcher_of("report", "contains"), 1000, 150), 900);
  EXPECT_EQ(content_base(matcher_of("x", "glob"), 200, 3), 360);
}

}  // namespace
}  // namespace search
