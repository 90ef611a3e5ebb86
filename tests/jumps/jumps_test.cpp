/*
 * Covers the stored list of visited folders: its JSON text, the import of the older binary list,
 * the file on disk and the ageing of ranks. load creates "jumps.json" when it is absent, from
 * "db.zo" beside it if there is one, and after that the JSON file alone counts. Jumps changes the
 * list through change_list and record_visit under a lock file, so several windows can share one
 * list. A list that cannot be read or locked is reported and left as it is.
 */
#include "jumps/jumps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace jumps {
namespace {

using testing::HasSubstr;
using testing_support::LockHolder;
using testing_support::read_file;
using testing_support::TempDir;

TEST(JumpListFileTest, WritesTheFixedForm) {
  EXPECT_EQ(serialize_list({}), "[]\n");
  // Whole ranks keep their ".0", a backslash in a path is doubled, and the text ends with a
  // newline. An empty list stays on one line.
  EXPECT_EQ(serialize_list({{"local:///home/me/a", 1.0, 1700000000}, {"ssh://host/a\\b", 5.5, 7}}),
            "[\n"
            "  {\n"
            "    \"path\": \"local:///home/me/a\",\n"
            "    \"rank\": 1.0,\n"
            "    \"last_accessed\": 1700000000\n"
            "  },\n"
            "  {\n"
            "    \"path\": \"ssh://host/a\\\\b\",\n"
            "    \"rank\": 5.5,\n"
            "    \"last_accessed\": 7\n"
            "  }\n"
            "]\n");
}

TEST(JumpListFileTest, ReadsBothEntryFormsAndTakesValuesOverUnchanged) {
  // The rank 2 is an integer in the text and becomes 2.0. In the array form the order is path,
  // rank, last_accessed. The doubled backslash is one character once read, the same as in the C++
  // literal it is compared with.
  auto entries = parse_list(R"( [ {"last_accessed": 3, "other": [1, {"x": 2}], "rank": 2, "path": "a"},
                                  ["C:\\Work", 0.5, 4] ] )");
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(*entries, (std::vector<Entry>{{"a", 2.0, 3}, {"C:\\Work", 0.5, 4}}));
  auto written = parse_list(serialize_list(*entries));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, *entries);
}

// Lines and columns count from 1. A wrong value is reported where it starts, a missing member at
// the closing brace: in the first text that brace is the 25th character. The second text puts a
// line break first to show that the column starts over.
TEST(JumpListFileTest, RefusesWithTheReaderMessageAndPosition) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"([{"path": "a", "rank": 1}])", "missing field `last_accessed` at line 1 column 25"},
      {"[\n  {\"path\": \"a\", \"rank\": 1, \"rank\": 2, \"last_accessed\": 1}]",
       "duplicate field `rank` at line 2 column 28"},
      {R"([["a", 1]])", "invalid length 2, expected struct Entry with 3 elements at line 1 column 9"},
      {R"({"path": "a"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"path": 1, "rank": 1, "last_accessed": 1}])", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"([{"path": "a", "rank": "1", "last_accessed": 1}])", "invalid type: string \"1\", expected f64 at line 1 column 24"},
      {"[]\n x", "trailing characters at line 2 column 2"},
  };
  for (const auto& one : cases) {
    auto entries = parse_list(one.text);
    ASSERT_FALSE(entries) << one.text;
    EXPECT_EQ(entries.error().message, one.message) << one.text;
  }
}

// The packed little-endian layout of "db.zo".
class LegacyFile {
 public:
  // The header is 4 bytes of version and 8 of count. The count is taken as given and not compared
  // with the records that follow, so a test can announce more than it adds.
  explicit LegacyFile(std::uint32_t version, std::uint64_t count) {
    put(version);
    put(count);
  }
  // Writes the path length in 8 bytes, the path without a terminator, then rank and time with 8
  // bytes each. Returns the object so that records can be chained.
  LegacyFile& record(const std::string& path, double rank, std::uint64_t time) {
    put(std::uint64_t{path.size()});
    bytes += path;
    put(rank);
    put(time);
    return *this;
  }
  // Copies the value as it lies in memory, so its type decides how many bytes are written; a plain
  // int in place of a 64-bit number would shift what follows. The order is little-endian on hosts
  // that are.
  template <class T>
  void put(T value) {
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.append(raw, sizeof value);
  }
  std::string bytes;
};

TEST(LegacyJumpListTest, DecodesOnlyWholeVersionThreeLists) {
  const std::string whole = LegacyFile(3, 2).record("/home/me/Work", 5.5, 1234).record("C:\\Work", 1.0, 9).bytes;
  auto decoded = decode_legacy_list(whole);
  ASSERT_TRUE(decoded);
  // Paths become local locations; a Windows path keeps its text and never names a folder here.
  EXPECT_EQ(*decoded, (std::vector<Entry>{{"local:///home/me/Work", 5.5, 1234}, {"local://C:\\Work", 1.0, 9}}));

  // Bytes after the announced records are ignored: the count is 0, so reading stops at the header.
  EXPECT_EQ(decode_legacy_list(LegacyFile(3, 0).bytes + "stray"), std::vector<Entry>{});
  EXPECT_FALSE(decode_legacy_list(LegacyFile(2, 0).bytes));
  // One byte short of the 12-byte header.
  EXPECT_FALSE(decode_legacy_list(LegacyFile(3, 0).bytes.substr(0, 11)));
  // Cuts off the 8-byte time of the second record. The intact first record is not returned on its
  // own.
  EXPECT_FALSE(decode_legacy_list(whole.substr(0, whole.size() - 8)));
  // The byte 0xff cannot occur in UTF-8, and a single such path refuses the list.
  EXPECT_FALSE(decode_legacy_list(LegacyFile(3, 1).record("bad\xff", 1.0, 1).bytes));
  // A count far beyond the bytes reserves nothing and fails at the first missing record.
  EXPECT_FALSE(decode_legacy_list(LegacyFile(3, ~std::uint64_t{0}).bytes));
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and no list
// file in it.
class JumpStoreTest : public testing::Test {
 protected:
  std::string list_path() const { return dir.str() + "/jumps.json"; }
  TempDir dir;
};

TEST_F(JumpStoreTest, FirstLoadWritesAnEmptyListOrTheImport) {
  auto empty = load(list_path());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(read_file(list_path()), "[]\n");

  // Once "jumps.json" exists, "db.zo" is never read again.
  dir.write("db.zo", LegacyFile(3, 1).record("/srv/a", 5.5, 77).bytes);
  auto again = load(list_path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());

  TempDir other;
  // Here the old list is in place before the first load, the one moment at which it is imported.
  other.write("db.zo", LegacyFile(3, 1).record("/srv/a", 5.5, 77).bytes);
  auto imported = load(other.str() + "/jumps.json");
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(*imported, (std::vector<Entry>{{"local:///srv/a", 5.5, 77}}));
  EXPECT_THAT(read_file(other.path() / "jumps.json"), HasSubstr("\"rank\": 5.5"));
}

TEST_F(JumpStoreTest, ABrokenLegacyListWritesNothing) {
  dir.write("db.zo", LegacyFile(2, 0).bytes);
  auto loaded = load(list_path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "invalid legacy jump list " + dir.str() + "/db.zo");
  // The presence of "jumps.json" switches the import off, so writing an empty list here would lose
  // the old entries for good.
  EXPECT_FALSE(std::filesystem::exists(list_path()));
}

TEST_F(JumpStoreTest, AnInvalidListRefusesEveryChangeAndStaysUntouched) {
  dir.write("jumps.json", "[{\"path\": \"a\"}]");
  Jumps jumps(list_path());
  // Tried twice because a failed read must not leave an empty list in memory that the next change
  // would then save.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Were this run on an empty list and the result saved, the broken file would be replaced by
    // "[]" and its content lost.
    auto changed = jumps.change_list([](std::vector<Entry>& entries) -> base::Result<bool> {
      entries.clear();
      return true;
    });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, list_path() + ": missing field `rank` at line 1 column 14");
  }
  EXPECT_EQ(read_file(list_path()), "[{\"path\": \"a\"}]");
}

TEST(JumpVisitTest, CountsVisitsAndAgesAboveTenThousand) {
  std::vector<Entry> entries;
  // The first visit appends an entry with rank 1.0. The third call finds the path again, adds 1.0
  // and takes the new time, while the entry keeps its place in the list.
  add_visit(entries, "local:///a", 10);
  add_visit(entries, "local:///b", 11);
  add_visit(entries, "local:///a", 12);
  EXPECT_EQ(entries, (std::vector<Entry>{{"local:///a", 2.0, 12}, {"local:///b", 1.0, 11}}));

  // A sum of exactly 10000.0 after the visit scales nothing.
  std::vector<Entry> at_limit{{"local:///big", 9998.0, 1}, {"local:///small", 1.0, 1}};
  // 9998 + 1 + 1 = 10000, which is the limit but not above it.
  add_visit(at_limit, "local:///new", 5);
  EXPECT_EQ(at_limit, (std::vector<Entry>{{"local:///big", 9998.0, 1}, {"local:///small", 1.0, 1},
                                          {"local:///new", 1.0, 5}}));

  // 10001.0 scales every rank by 9000/10001 and drops what falls below 1.0, the new entry too.
  std::vector<Entry> over{{"local:///big", 9999.0, 1}, {"local:///small", 1.0, 1}};
  // 9999 + 1 + 1 = 10001, so the factor is about 0.9. Both ranks of 1.0 fall to about 0.9 and are
  // dropped; the large one becomes about 8998.2.
  add_visit(over, "local:///new", 5);
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].path, "local:///big");
  EXPECT_DOUBLE_EQ(over[0].rank, 9999.0 * (9000.0 / 10001.0));
}

TEST_F(JumpStoreTest, RecordsVisitsButNotOfTheHomeFolder) {
  Jumps jumps(list_path(), "/home/me");
  record_visit(jumps, "/home/me");
  // The visit is turned away before the list is touched, since a first load would have created the
  // file.
  EXPECT_FALSE(std::filesystem::exists(list_path()));
  record_visit(jumps, "/srv/data");
  record_visit(jumps, "local:///srv/data");
  auto loaded = load(list_path());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].path, "local:///srv/data");
  EXPECT_EQ((*loaded)[0].rank, 2.0);
  // The window's own places and the disk's root are never jumps.
  for (const char* place : {"recycle-bin:///", "computer:///", "network:///", "/", "local:///"}) record_visit(jumps, place);
  loaded = load(list_path());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].path, "local:///srv/data");
}

// Two windows: two lists on one file. Each reads the file again when the other has written it, so no
// visit is lost, even when both record at the same moment. The guard's patience is far above what a loaded
// machine needs, since the other list may take the guard many times in a row.
TEST_F(JumpStoreTest, TwoListsOnOneFileLoseNoVisit) {
  Jumps first(list_path(), std::nullopt, testing_support::kWaitLimit);
  Jumps second(list_path(), std::nullopt, testing_support::kWaitLimit);
  auto visits = [](Jumps& jumps, const std::string& prefix) {
    // The 400 paths are all different, so a lost write shows as a missing entry. Their ranks add
    // up to 400, far below the point where ageing would drop entries.
    for (int i = 0; i < 200; ++i) record_visit(jumps, "/" + prefix + "/" + std::to_string(i));
  };
  std::thread one([&] { visits(first, "one"); });
  std::thread two([&] { visits(second, "two"); });
  one.join();
  two.join();
  auto loaded = load(list_path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 400u);
}

TEST_F(JumpStoreTest, AnotherWindowsGuardRefusesTheChangeWithinThePatience) {
  // The list is written before the lock is taken below, so there is content that a wrongly
  // permitted change would destroy.
  ASSERT_TRUE(save(list_path(), {{"local:///a", 1.0, 1}}));
  const std::string before = read_file(list_path());
  // A short patience keeps the test quick: the lock is not released while the change waits, so it
  // has to run out.
  Jumps jumps(list_path(), std::nullopt, std::chrono::milliseconds(50));
  // Holds the lock file next to the list, as another window would, until the end of the test.
  LockHolder holder(list_path() + ".lock");
  ASSERT_TRUE(holder.held);
  auto changed = jumps.change_list([](std::vector<Entry>& entries) -> base::Result<bool> {
    entries.clear();
    return true;
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, list_path() + " is busy in another window: try again");
  EXPECT_EQ(read_file(list_path()), before);
}

}  // namespace
}  // namespace jumps
