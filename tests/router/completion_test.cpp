/*
 * Exercises folder completion on an in-memory local disk and a fake SSH session: which folders
 * match a typed prefix, in what order, how many rows come back and what failures say. The fixture
 * fills the home folder before each test. Tests about matching and order go through names(), which
 * keeps only the paths; those about the path box text, the row limit or error messages call
 * complete_path directly. The last test checks the lower casing on its own.
 */
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "os/text_case.h"
#include "router/completion.h"
#include "router_fixture.h"
#include "support/matchers.h"

namespace router_testing {
namespace {

using namespace testing_support;
using base::ErrorKind;
using router::CompletionRow;

class CompletionTest : public RouterTest {
 protected:
  CompletionTest() {
    // Some names differ only in case or share a prefix, so one query shows both what matches and
    // how it is ordered.
    for (const char* folder : {"/home/u/Docs", "/home/u/docs", "/home/u/DOCS2", "/home/u/Downloads",
                               "/home/u/.dotfiles", "/home/u/Music", "/home/u/Ärger"}) {
      local->memory->put_folder(folder);
    }
    // Both files match prefixes used below ("Do" and ".d"), so their absence from the results
    // shows that only folders are offered.
    local->memory->put_file("/home/u/Document.txt", "x");
    local->memory->put_file("/home/u/.dotrc", "x");
  }

  // Returns the row paths in their order. A failed call is recorded as a test failure and gives an
  // empty list, so a test that expects no rows cannot pass on an error.
  std::vector<std::string> names(const std::string& base, const std::string& query, bool show_hidden = false,
                                 std::size_t limit = router::kCompletionRows) {
    auto rows = router::complete_folders(*router, base, query, show_hidden, limit);
    EXPECT_THAT(rows, IsOk());
    std::vector<std::string> paths;
    if (rows) {
      for (const CompletionRow& row : *rows) paths.push_back(row.path);
    }
    return paths;
  }
};

TEST_F(CompletionTest, ExactCaseMatchesComeFirstThenLowerCasedOrder) {
  // Docs and Downloads start with exactly "Do" and come first; docs and DOCS2 match only once
  // lower-cased and follow. Inside each group the lower-cased names decide, so "docs" precedes
  // "docs2".
  EXPECT_EQ(names("/home/u", "Do"), (std::vector<std::string>{"local:///home/u/Docs", "local:///home/u/Downloads",
                                                              "local:///home/u/docs", "local:///home/u/DOCS2"}));
  EXPECT_EQ(names("/home/u", "doc"),
            (std::vector<std::string>{"local:///home/u/docs", "local:///home/u/Docs", "local:///home/u/DOCS2"}));
  // An absolute query overrides the base folder "/".
  EXPECT_EQ(names("/", "/home/u/är"), std::vector<std::string>{"local:///home/u/Ärger"});
}

TEST_F(CompletionTest, NamesAreMatchedLowerCasedByteForByteWithoutNormalising) {
  // "Äpfel" is stored composed (U+00C4), "Ärmel" decomposed (A, U+0308): a prefix matches only the form
  // it is typed in, as names are compared everywhere else.
  for (const char* folder : {"/u/\u00C4pfel", "/u/A\u0308rmel", "/u/\u039F\u0394\u039F\u03A3", "/u/stra\u00DFe",
                             "/u/STRASSE", "/u/\u1E9Euper"}) {
    local->memory->put_folder(folder);
  }
  local->memory->put_file("/u/\u00E4pfel.txt", "a file is never offered");
  // Lower casing does not expand letters: "strass" finds STRASSE but not the folder spelled with
  // U+00DF. A capital U+1E9E lower-cases to U+00DF, so that prefix finds the last folder.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"\u00E4", {"local:///u/\u00C4pfel"}},
      {"A\u0308", {"local:///u/A\u0308rmel"}},
      {"a\u0308r", {"local:///u/A\u0308rmel"}},
      {"\u03BF\u03B4", {"local:///u/\u039F\u0394\u039F\u03A3"}},
      {"strass", {"local:///u/STRASSE"}},
      {"STRA\u00DF", {"local:///u/stra\u00DFe"}},
      {"\u00DF", {"local:///u/\u1E9Euper"}},
      {"x", {}},
  };
  for (const auto& [prefix, expected] : cases) EXPECT_EQ(names("/u", prefix), expected) << prefix;
}

TEST_F(CompletionTest, RowsCarryTheLocationAndTheTextForThePathBox) {
  // The query's "~" stands for the home folder. The row's value is a plain path ending in a slash,
  // without the local scheme.
  auto rows = router::complete_path(*router, "/home/u", "~/Mu", false);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<CompletionRow>{{"local:///home/u/Music", "/home/u/Music/"}}));
  base::JsonWriter json;
  router::serialize_completion_rows(json, *rows);
  EXPECT_EQ(json.text(), R"([{"path":"local:///home/u/Music","value":"/home/u/Music/"}])");

  auto ssh = open_ssh("box");
  ssh->memory->put_folder("/srv/www");
  ssh->memory->put_file("/srv/wiki", "not a folder");
  // A relative query is looked up in the base folder, here on the SSH host. The value keeps its
  // scheme this time, and the file wiki is left out although it starts with "w".
  rows = router::complete_path(*router, "ssh://box/srv", "w", false);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<CompletionRow>{{"ssh://box/srv/www", "ssh://box/srv/www/"}}));
}

TEST_F(CompletionTest, HiddenFoldersNeedTheSettingOrADotPrefix) {
  // The trailing slash leaves an empty prefix, so every visible folder matches: seven in the
  // fixture less .dotfiles gives 6.
  EXPECT_EQ(names("/home/u", "/home/u/").size(), 6u);
  EXPECT_EQ(names("/home/u", "/home/u/", /*show_hidden=*/true).size(), 7u);
  EXPECT_EQ(names("/home/u", ".d"), std::vector<std::string>{"local:///home/u/.dotfiles"});
  EXPECT_TRUE(names("/home/u", "Document").empty());
}

TEST_F(CompletionTest, TheLimitKeepsTheFirstRowsOfTheOrder) {
  // The numbers run from 100 to 159, all three digits long, so text order equals numeric order and
  // the first 50 rows end at d149.
  for (int i = 0; i < 60; ++i) local->memory->put_folder("/many/d" + std::to_string(100 + i));
  auto rows = router::complete_path(*router, "/many", "d", false);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 50u);
  EXPECT_EQ(rows->front().path, "local:///many/d100");
  EXPECT_EQ(rows->back().path, "local:///many/d149");
}

TEST_F(CompletionTest, EmptyQueriesAndFailures) {
  // A query of blanks, including the wide space U+3000, succeeds with no rows even though the base
  // names a server that is not connected.
  EXPECT_TRUE(names("ssh://nobody/x", " \t\u3000").empty());
  EXPECT_EQ(local->calls("list_dir"), 0);
  EXPECT_EQ(router::complete_path(*router, "/home/u", "ssh://nobody/x/a", false).error().message,
            "Not connected to nobody. Open the location again or press Ctrl+Shift+S to connect.");
  // The folder part of a relative query is joined to the base, so the message names the full path.
  EXPECT_EQ(router::complete_path(*router, "/home/u", "missing/a", false).error().message,
            "/home/u/missing does not exist");
  EXPECT_EQ(router::complete_path(*router, "/home/u", "C:\\", false).error().message,
            "\"C:\\\" names a drive letter; drive letters do not exist on this computer");
  const std::string device_root = "device://%3A%3A%7B20D04FE0-3AEA-1069-A2D8-08002B30309D%7D%5CPhone";
  EXPECT_EQ(router::complete_path(*router, "/home/u", device_root, false).error().message, "Choose a device folder");
}

TEST(TextCase, LowerCasesWithTheFullUnicodeMapping) {
  // A capital sigma at the end of a word becomes the final form, which a letter-by-letter mapping
  // would miss.
  EXPECT_EQ(os::lower_case("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(os::lower_case("ẞ"), "ß");
  // One letter can become two code points: i followed by a combining dot.
  EXPECT_EQ(os::lower_case("İ"), "i\u0307");
  // A byte that is not valid UTF-8 passes through unchanged.
  EXPECT_EQ(os::lower_case("ABC\xff"), "abc\xff");
}

}  // namespace
}  // namespace router_testing
