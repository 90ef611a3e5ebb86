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
    const vfs::FileMeta* rows = shown.entries().data();
    EntryList copy = shown;
    ASSERT_TRUE(copy.shares_with(shown)) << one.name;
    ASSERT_TRUE(shown.is_shared()) << one.name;

    one.edit(copy.edit());
    EXPECT_EQ(names(copy), one.after) << one.name;
    EXPECT_EQ(names(shown), (std::vector<std::string>{"a", "b"})) << one.name;
    EXPECT_EQ(shown.entries().data(), rows) << one.name;
    EXPECT_FALSE(copy.shares_with(shown)) << one.name;
    EXPECT_FALSE(shown.is_shared()) << one.name;

    // Alone now, the copy is changed where it is.
    copy.edit().push_back(entry("d"));
    const vfs::FileMeta* own = copy.entries().data();
    copy.edit().back().size = 9;
    EXPECT_EQ(copy.entries().data(), own) << one.name;
    EXPECT_EQ(copy.entries().back().size, 9u) << one.name;
  }
}

// Giving a listing up as a vector moves it out when nobody else holds it and copies it otherwise; either
// way the holder is left with no listing and the others keep theirs.
TEST(EntryListTest, TakeMovesALoneListingAndCopiesASharedOne) {
  EntryList alone(std::vector{entry("a"), entry("b")});
  const vfs::FileMeta* rows = alone.entries().data();
  std::vector<vfs::FileMeta> taken = alone.take();
  EXPECT_EQ(taken.data(), rows);
  EXPECT_TRUE(alone.empty());

  EntryList shared(std::vector{entry("a"), entry("b")});
  const EntryList other = shared;
  taken = shared.take();
  EXPECT_NE(taken.data(), other.entries().data());
  EXPECT_EQ(taken, other.entries());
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

}  // namespace
}  // namespace state
