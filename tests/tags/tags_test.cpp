/*
 * Tests the rules for tags and for names in a folder, then the store that keeps tags by path in
 * one JSON file. The store cases share a fixture with a fresh folder, and several write the file
 * directly to see how the store takes content it did not produce. The last cases put two stores,
 * or a store and a foreign lock holder, on the same file to check that changes are neither lost
 * nor made without the guard.
 */
#include "tags/tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace tags {
namespace {

using testing_support::read_file;
using testing_support::TempDir;

constexpr const char* kRules = "Use up to 16 tags, each at most 64 bytes";
constexpr const char* kNotAPath = "A tag cannot contain \u201c/\u201d or \u201c\\\u201d, nor be \u201c.\u201d or \u201c..\u201d";

// Distinct tags counted up from 100, so that numbered(17) gives "t100" to "t116".
std::vector<std::string> numbered(int count, const std::string& prefix = "t") {
  std::vector<std::string> tags;
  for (int i = 0; i < count; ++i) tags.push_back(prefix + std::to_string(100 + i));
  return tags;
}

TEST(TagRulesTest, TrimSortMergeThenLimit) {
  // Trimming comes before merging: " b" and "b" become one tag, and four inputs leave two.
  auto merged = normalize_tags({" b", "a", "b", "a"});
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (std::vector<std::string>{"a", "b"}));
  // The second tag is an ideographic space (U+3000). Tags that are blank after trimming are
  // dropped, not refused.
  auto blank = normalize_tags({" \t", "\xE3\x80\x80"});
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());

  // Twenty tags go in, but the last four repeat the first four with spaces around them. The limit
  // of 16 applies to what is left after trimming and merging, so the list passes.
  std::vector<std::string> twenty = numbered(16);
  for (int i = 0; i < 4; ++i) twenty.push_back(" " + twenty[i] + " ");
  EXPECT_TRUE(normalize_tags(twenty));
  // \xC2\x85 is the control character U+0085; its literal is split because "b" would otherwise be
  // read as another hex digit. A tab is trimmed at the ends but refused inside a tag.
  const struct {
    std::vector<std::string> tags;
    const char* refusal;  ///< none when the tags are accepted
  } cases[] = {
      {numbered(17), kRules},
      {{std::string(64, 'x')}, nullptr},
      {{std::string(65, 'x')}, kRules},
      {{"a\xC2\x85" "b"}, kRules},
      {{"a\tb"}, kRules},
      {{"\ta\t"}, nullptr},
      // A tag is a name, never a path.
      {{"."}, kNotAPath},
      {{" .. "}, kNotAPath},
      {{"work", "/"}, kNotAPath},
      {{"a/b"}, kNotAPath},
      {{"/home/u/file"}, kNotAPath},
      {{"a\\b"}, kNotAPath},
      {{"...", ".a", "a."}, nullptr},
  };
  for (const auto& one : cases) {
    auto normalized = normalize_tags(one.tags);
    EXPECT_EQ(normalized.has_value(), one.refusal == nullptr) << one.tags.back();
    if (!normalized && one.refusal != nullptr) {
      EXPECT_EQ(normalized.error(), (base::Error{base::ErrorKind::invalid_input, one.refusal})) << one.tags.back();
    }
  }
}

TEST(TagFolderTest, OnlySlashSeparatesAndNamesCompareExactly) {
  // Repeated slashes and "." parts do not matter, while letter case does. Only a direct child has
  // a name here: a deeper path, the root itself and a name that is not UTF-8 give none.
  const struct {
    const char* path;
    const char* folder;
    std::optional<std::string> name;
  } cases[] = {
      {"/data/a.txt", "/data", "a.txt"},
      {"/data//./a.txt", "/data/", "a.txt"},
      {"/data/a.txt", "/DATA", std::nullopt},
      {"/x/a\\b", "/x", "a\\b"},
      {"/x/a\\b", "/x/a", std::nullopt},
      {"/data/sub/a.txt", "/data", std::nullopt},
      {"/", "/", std::nullopt},
      {"/data/bad\xff", "/data", std::nullopt},
  };
  for (const auto& one : cases) EXPECT_EQ(name_inside(one.path, one.folder), one.name) << one.path;
}

// `dir` must stay declared before `tags`: the initializer of `tags` calls `path()`, which reads
// `dir`. No tag file exists until a test writes one.
class TagsTest : public testing::Test {
 protected:
  std::string path() const { return dir.str() + "/tags.json"; }
  TempDir dir;
  Tags tags{path()};
};

TEST_F(TagsTest, SetsListsAndCountsTags) {
  // A tag file that does not exist yet counts as empty, not as an error.
  auto none = tags.tag_counts();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(tags.set_tags({"/d/x", "/d/y"}, {"b"}));
  ASSERT_TRUE(tags.set_tags({"/d/z"}, {"a"}));
  ASSERT_TRUE(tags.set_tags({"/d/y"}, {"a", "b"}));
  EXPECT_THAT(read_file(path()), testing::HasSubstr("\"version\": 1"));
  using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
  // x now holds b, y holds a and b, z holds a: two each, and the tie is ordered by name. One more
  // b below puts b first, since higher counts come before names.
  EXPECT_EQ(*tags.tag_counts(), (Counts{{"a", 2}, {"b", 2}}));
  ASSERT_TRUE(tags.set_tags({"/e/w"}, {"b"}));
  EXPECT_EQ(*tags.tag_counts(), (Counts{{"b", 3}, {"a", 2}}));
  auto inside = tags.tags_in_folder("/d");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->size(), 3u);
  EXPECT_EQ(inside->at("y"), (std::vector<std::string>{"a", "b"}));
  // An empty list removes the members; they are no longer counted.
  ASSERT_TRUE(tags.set_tags({"/d/x", "/d/y", "/e/w"}, {" "}));
  // The blank tag normalizes to an empty list, so only /d/z with its "a" remains.
  EXPECT_EQ(*tags.tag_counts(), (Counts{{"a", 1}}));
}

TEST_F(TagsTest, FindsThePathsWhoseTagsHoldAWordInAnyCase) {
  ASSERT_TRUE(tags.set_tags({"/d/x", "/d/sub/y"}, {"Ünterwegs"}));
  ASSERT_TRUE(tags.set_tags({"/e/z"}, {"work", "weg"}));
  ASSERT_TRUE(tags.set_tags({"/e/w"}, {"other"}));
  using Paths = std::set<std::string>;
  // The word may stand anywhere in a tag, and case is ignored beyond ASCII too: "ÜNTER" finds
  // "Ünterwegs".
  EXPECT_EQ(*tags.paths_tagged("ÜNTER"), (Paths{"/d/sub/y", "/d/x"}));
  EXPECT_EQ(*tags.paths_tagged("weg"), (Paths{"/d/sub/y", "/d/x", "/e/z"}));
  EXPECT_EQ(*tags.paths_tagged("nothing"), Paths{});
  // A file that cannot be parsed is an error, not an empty result. The store made earlier notices
  // it because the lookup goes by the file's present content.
  dir.write("tags.json", "{");
  EXPECT_FALSE(tags.paths_tagged("weg"));
}

TEST_F(TagsTest, RefusesFilesItCannotKeepAndNeverOverwritesThem) {
  dir.write("tags.json", R"({"version": 2, "entries": {}})");
  auto refused = tags.set_tags({"/a"}, {"t"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unsupported tag file; left unchanged");
  EXPECT_EQ(tags.tag_counts().error().message, "Unsupported tag file; left unchanged");
  EXPECT_EQ(read_file(path()), R"({"version": 2, "entries": {}})");
  // The version must be the integer 1; 1.0 is refused although it is numerically equal.
  dir.write("tags.json", R"({"version": 1.0, "entries": {}})");
  EXPECT_FALSE(tags.set_tags({"/a"}, {"t"}));
  dir.write("tags.json", R"({"version": 1, "entries": {"/d/a": "x"}})");
  EXPECT_THAT(tags.tags_in_folder("/d").error().message, testing::StartsWith("invalid type: string"));

  // Other members survive a rewrite; a path that is not UTF-8 is refused with nothing written.
  dir.write("tags.json", R"({"version": 1, "entries": {}, "kept": [1]})");
  ASSERT_TRUE(tags.set_tags({"/a"}, {"t"}));
  EXPECT_THAT(read_file(path()), testing::HasSubstr("\"kept\""));
  const std::string before = read_file(path());
  // One bad path refuses the whole call, so the valid "/b" is not tagged either.
  EXPECT_EQ(tags.set_tags({"/b", "/c\xff"}, {"t"}).error().message, "Cannot tag a non-UTF-8 path");
  EXPECT_EQ(read_file(path()), before);
}

TEST_F(TagsTest, ReadsAndWritesAtMostEightMebibytes) {
  const std::string head = R"({"entries":{},"version":1,"pad":")";
  // The 2 leaves room for the closing quote and brace, which makes the file exactly as large as
  // the limit. One more space, below, is too much.
  const std::string whole = head + std::string(kMostFileBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(whole.size(), kMostFileBytes);
  dir.write("tags.json", whole);
  EXPECT_TRUE(tags.tag_counts());
  // Adding an entry makes the compact form too large: nothing is written.
  EXPECT_EQ(tags.set_tags({"/a"}, {"t"}).error().message, "Tag file exceeds 8 MiB");
  EXPECT_EQ(read_file(path()).size(), kMostFileBytes);
  dir.write("tags.json", whole + " ");
  EXPECT_EQ(tags.tag_counts().error().message, "Tag file exceeds 8 MiB");
}

// Two windows: two stores on one file tag 100 files each at the same time; none is lost.
TEST_F(TagsTest, TwoStoresOnOneFileLoseNoTag) {
  // The long patience lets each store wait for the other's guard instead of giving up as busy.
  Tags one_store(path(), testing_support::kWaitLimit);
  Tags other(path(), testing_support::kWaitLimit);
  auto tag = [](Tags& store, const std::string& prefix) {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(store.set_tags({"/d/" + prefix + std::to_string(i)}, {prefix}));
  };
  std::thread one([&] { tag(one_store, "one"); });
  std::thread two([&] { tag(other, "two"); });
  one.join();
  two.join();
  auto inside = tags.tags_in_folder("/d");
  ASSERT_TRUE(inside);
  // The prefixes keep the names apart, so 2 x 100 entries must remain. A store that wrote back an
  // outdated reading would drop some of the other's.
  EXPECT_EQ(inside->size(), 200u);
}

TEST_F(TagsTest, AnotherWindowsGuardRefusesTheChangeAtTheEndOfThePatience) {
  ASSERT_TRUE(tags.set_tags({"/a"}, {"t"}));
  const std::string before = read_file(path());
  // A short patience keeps the test quick, as the holder keeps the guard for the whole test and
  // the wait must run out.
  Tags patient(path(), std::chrono::milliseconds(50));
  testing_support::LockHolder holder(path() + ".lock");
  ASSERT_TRUE(holder.held);
  auto refused = patient.set_tags({"/b"}, {"t"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, path() + " is busy in another window: try again");
  EXPECT_EQ(read_file(path()), before);
  // Reading needs no guard.
  EXPECT_TRUE(patient.tag_counts());
}

}  // namespace
}  // namespace tags
