#include "state/entry_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace state {
namespace {

vfs::FileMeta entry(std::string name) {
  vfs::FileMeta meta;
  meta.path = "local:///home/u/" + name;
  meta.name = std::move(name);
  return meta;
}

std::vector<std::string> names(const EntryList& list) {
  std::vector<std::string> found;
  for (const vfs::FileMeta& file : list) found.push_back(file.name);
  return found;
}

// Every change made through one holder of a shared listing stays with that holder: the others keep the
// rows they had, in the listing object they had; a holder that shares with nobody changes its own listing
// in place, without a copy.
TEST(EntryListTest, AnEditReachesOnlyTheHolderThatMadeIt) {
  struct Case {
    std::string name;
    std::function<void(std::vector<vfs::FileMeta>&)> edit;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a row added", [](auto& files) { files.push_back(entry("c")); }, {"a", "b", "c"}},
      {"a row replaced", [](auto& files) { files[0] = entry("z"); }, {"z", "b"}},
      {"a row removed", [](auto& files) { files.erase(files.begin()); }, {"b"}},
      {"emptied", [](auto& files) { files.clear(); }, {}},
  };
  for (const Case& one : cases) {
    const EntryList shown(std::vector{entry("a"), entry("b")});
    const vfs::FileMeta* rows = &shown[0];
    EntryList copy = shown;
    ASSERT_TRUE(copy.shares_with(shown)) << one.name;
    ASSERT_TRUE(shown.is_shared()) << one.name;

    one.edit(copy.edit());
    EXPECT_EQ(names(copy), one.after) << one.name;
    EXPECT_EQ(names(shown), (std::vector<std::string>{"a", "b"})) << one.name;
    EXPECT_EQ(&shown[0], rows) << one.name;
    EXPECT_FALSE(copy.shares_with(shown)) << one.name;
    EXPECT_FALSE(shown.is_shared()) << one.name;

    // Alone now, the copy is changed where it is.
    copy.edit().push_back(entry("d"));
    const vfs::FileMeta* own = &copy[0];
    copy.edit().back().size = 9;
    EXPECT_EQ(&copy[0], own) << one.name;
    EXPECT_EQ(copy.back().size, 9u) << one.name;
  }
}

// Giving a listing up as a vector moves it out when nobody else holds it and copies it otherwise; either
// way the holder is left with no listing and the others keep theirs.
TEST(EntryListTest, TakeMovesALoneListingAndCopiesASharedOne) {
  EntryList alone(std::vector{entry("a"), entry("b")});
  const vfs::FileMeta* rows = &alone[0];
  std::vector<vfs::FileMeta> taken = alone.take();
  EXPECT_EQ(taken.data(), rows);
  EXPECT_TRUE(alone.empty());

  EntryList shared(std::vector{entry("a"), entry("b")});
  const EntryList other = shared;
  taken = shared.take();
  EXPECT_NE(taken.data(), &other[0]);
  EXPECT_EQ(other, taken);
  EXPECT_TRUE(shared.empty());
  EXPECT_FALSE(other.is_shared());
  EXPECT_EQ(names(other), (std::vector<std::string>{"a", "b"}));
}

// Lists compare by their rows, whether they share one listing or not; an empty list holds no listing, so
// it shares with nothing and an edit starts a listing of its own.
TEST(EntryListTest, EqualityIsByRowsAndAnEmptyListSharesNothing) {
  const EntryList one(std::vector{entry("a")});
  const EntryList same(std::vector{entry("a")});
  const EntryList other(std::vector{entry("b")});
  EXPECT_EQ(one, same);
  EXPECT_FALSE(one.shares_with(same));
  EXPECT_NE(one, other);
  EXPECT_EQ(one, std::vector{entry("a")});

  EntryList empty;
  const EntryList also_empty(std::vector<vfs::FileMeta>{});
  EXPECT_EQ(empty, also_empty);
  EXPECT_FALSE(empty.shares_with(also_empty));
  EXPECT_FALSE(empty.is_shared());
  empty.edit().push_back(entry("a"));
  EXPECT_EQ(empty, one);
  EXPECT_TRUE(also_empty.empty());
}

// A streamed listing appends each batch as a chunk: the rows read in order across chunks, the chunk goes
// out in the message while the list keeps it (the same entries, not a copy), and an edit copies only the
// chunk it changes, and only while a message still shares it.
TEST(EntryListTest, AppendedChunksAreSharedWithTheirMessageAndCopiedOnlyWhereEdited) {
  EntryList rows;
  EntryList first = rows.append({entry("a"), entry("b")});
  const vfs::FileMeta* first_rows = &rows[0];
  EXPECT_EQ(&first[0], first_rows);
  EntryList second = rows.append({entry("c")});
  EXPECT_EQ(&second[0], &rows[2]);
  EXPECT_TRUE(rows.append({}).empty());
  EXPECT_EQ(names(rows), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(rows.back().name, "c");
  EXPECT_EQ(rows, (std::vector{entry("a"), entry("b"), entry("c")}));
  EXPECT_EQ(rows, EntryList(std::vector{entry("a"), entry("b"), entry("c")}));

  // The second chunk is still shared with its message: the edit copies it and leaves the message as it was.
  rows.edit_row(2).size = 7;
  EXPECT_EQ(rows[2].size, 7u);
  EXPECT_EQ(second[0].size, 0u);
  EXPECT_EQ(&rows[0], first_rows);
  // Once the message is gone the chunk is the list's alone and is changed where it is.
  first = EntryList();
  rows.edit_row(1).size = 5;
  EXPECT_EQ(&rows[0], first_rows);
  EXPECT_EQ(rows[1].size, 5u);

  // A copy of the list keeps its rows when the list edits one.
  const EntryList copy = rows;
  rows.edit_row(0).name = "z";
  EXPECT_EQ(names(copy), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(names(rows), (std::vector<std::string>{"z", "b", "c"}));
  EXPECT_EQ(&copy[0], first_rows);

  // Made one vector, the rows keep their order.
  rows.edit().push_back(entry("d"));
  EXPECT_EQ(names(rows), (std::vector<std::string>{"z", "b", "c", "d"}));
  EXPECT_EQ(rows[2].size, 7u);
  const std::vector<vfs::FileMeta> taken = rows.take();
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].name, "z");
  EXPECT_EQ(taken[2].size, 7u);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(names(copy), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace state
