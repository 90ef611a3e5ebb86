/*
 * Checks how a LocalFs describes real folders: the order of a listing, the fields of its entries,
 * its errors, and its treatment of names that are not valid text. The first tests feed plain
 * values to millis_since_epoch and sort_listing. The FixtureTree tests build the same known tree
 * before each test, then compare list_dir, list_names and stat with it and with one another, once
 * from a child process without root's rights. The last tests use names that differ in bytes but
 * are shown alike, and follow the listed paths back to their items.
 */
#include "localfs/entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "localfs/local_fs.h"
#include "os/system_path.h"
#include "support/look_alike_names.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using localfs_testing::run_as_nobody;
using testing_support::FailsWith;
using testing_support::IsOk;

TEST(MillisSinceEpoch, TruncatesTowardZero) {
  struct Row {
    os::Timestamp time;
    std::int64_t millis;
  };
  // The nanoseconds count forward from the seconds, also before 1970. So {-1, 998'500'000} is -1.5
  // ms and must give -1, where rounding down would give -2; {-86'400, 500'000} is -86'399'999.5 ms
  // and gives -86'399'999.
  for (const Row& row : {Row{{0, 0}, 0}, Row{{-1, 999'000'000}, -1}, Row{{-1, 998'500'000}, -1},
                         Row{{-1, 0}, -1000}, Row{{1, 999'999'999}, 1999}, Row{{1'700'000'000, 123'456'789}, 1'700'000'000'123},
                         Row{{-86'400, 500'000}, -86'399'999}}) {
    SCOPED_TRACE(row.time.seconds);
    EXPECT_EQ(millis_since_epoch(row.time), row.millis);
  }
}

vfs::FileMeta named(std::string name, bool is_dir) {
  vfs::FileMeta meta;
  meta.name = std::move(name);
  meta.is_dir = is_dir;
  return meta;
}

std::vector<std::string> names_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(SortListing, PutsFoldersFirstThenLowerCaseThenBytes) {
  // "z" comes first only because it is a folder. "A" and "a" share the lower-case key "a", so
  // their own bytes decide, 0x41 before 0x61. "Éa" and "éb" compare as "éa" and "éb", and follow
  // "b" because é starts with byte 0xC3.
  std::vector<vfs::FileMeta> entries = {named("b", false), named("A", false), named("a", false),
                                        named("z", true),  named("Éa", false), named("éb", false),
                                        named("ΟΔΟΣ", false), named("οδοσ", false)};
  sort_listing(entries);
  // "ΟΔΟΣ" lowers to "οδος" (final sigma, U+03C2), which sorts before "οδοσ" (U+03C3).
  EXPECT_EQ(names_of(entries),
            (std::vector<std::string>{"z", "A", "a", "b", "Éa", "éb", "ΟΔΟΣ", "οδοσ"}));
}

/// Names that sort awkwardly: letter case, digits, dots, characters whose lower case is longer or depends
/// on context, lower-cased names that share their first 16 bytes or differ only after them, and the
/// replacement character, which two entries of one folder may share as their shown name.
const std::vector<std::string> kAwkwardNames = {
    "b", "B", "a", "A", "a10", "a2", "a1", "A1", "01", "1", "10", "9", "file.txt", "file.TXT", "File.txt",
    ".hidden", ".Hidden", "..x", "\xC3\xA9", "\xC3\x89", "e", "E", "z", "Z", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
    "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "\xC3\x9F", "\xE1\xBA\x9E", "stra\xC3\x9F" "e", "STRASSE", "\xC4\xB0stanbul",
    "istanbul", "abcdefghijklmnop", "abcdefghijklmnopq", "ABCDEFGHIJKLMNOP", "abcdefghijklmnoP",
    "ABCDEFGHIJKLMNOP\xC3\xA9", "abcdefghijklmnop\xC3\x89", "a_very_long_common_prefix_2",
    "A_very_long_common_prefix_1",
    "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD", "A\xEF\xBF\xBD",
};

TEST(SortListing, KeepsTheFormerOrderOverAwkwardNames) {
  std::vector<vfs::FileMeta> entries;
  for (std::size_t i = 0; i < kAwkwardNames.size(); ++i) {
    // Each name enters as a file and as a folder, so the folder flag has to win over the name for
    // all of them.
    for (bool is_dir : {false, true}) {
      vfs::FileMeta meta = named(kAwkwardNames[i], is_dir);
      // The path tells the entries apart where the names do not.
      meta.path = "/t/" + std::to_string(entries.size());
      entries.push_back(meta);
    }
  }
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // Each round shuffles the order the previous one left. Input order matters: the name that
    // stands twice in the table ties on folder flag, key and name, so only a sort that keeps ties
    // in incoming order matches the oracle.
    std::shuffle(entries.begin(), entries.end(), std::mt19937(seed));
    std::vector<vfs::FileMeta> sorted = entries;
    sort_listing(sorted);
    EXPECT_EQ(sorted, localfs_testing::former_listing_order(entries));
  }
}

/// One tree holding every kind of entry the listing must describe.
class FixtureTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.str();
    dir_.write(".dot", "dot");
    dir_.write("folder/one", "1");
    dir_.write("folder/two", "22");
    // The target is relative, so it resolves from the link's own folder, not from the working
    // directory.
    fs::create_directory_symlink("folder", root_ + "/link_to_folder");
    // The target text has 14 characters, which is the size expected for this link, as there is no
    // target to describe.
    fs::create_symlink("missing-target", root_ + "/dangling");
    localfs_testing::make_fifo(root_ + "/fifo");
    dir_.write("hard_a", "hard");
    fs::create_hard_link(root_ + "/hard_a", root_ + "/hard_b");
    dir_.write("old", "x");
    // 1.5 ms before 1970: stored as -1 s + 998,500,000 ns.
    localfs_testing::set_modified(root_ + "/old", -1, 998'500'000);
    dir_.write("locked/inner", "secret");
    // Others get no rights here, so user 65534 sees this folder in its parent but can neither list
    // it nor reach the file inside.
    fs::permissions(root_ + "/locked", fs::perms::owner_all);
    dir_.write("script.sh", "#!/bin/sh\n");
    fs::permissions(root_ + "/script.sh", fs::perms(0755));
    fs::create_symlink("script.sh", root_ + "/link_to_script");
    // User 65534 must be able to list the root itself; without read and search rights for others,
    // check_as_nobody would already stop with code 1.
    fs::permissions(root_, fs::perms(0755));
  }

  testing_support::TempDir dir_;
  std::string root_;
  runtime::BlockingPool pool_{1};
  // Must stay declared after pool_: members are built in this order and destroyed in reverse, so
  // the pool outlives the LocalFs that was given it.
  LocalFs local_{pool_};
};

struct Expected {
  bool is_dir;
  bool is_symlink;
  bool hidden;
  std::uint64_t size;
  // Holds the file type bits as well as the permission bits.
  std::uint32_t mode;
  std::optional<std::uint32_t> child_count;
};

TEST_F(FixtureTree, ListingDescribesEveryKindOfEntry) {
  auto listed = local_.list_dir(root_);
  ASSERT_THAT(listed, IsOk());
  // A link whose target exists takes is_dir, size, mode and child count from the target:
  // link_to_script has the script's 10 bytes, not the 9 of its link text. A dangling link
  // describes itself. The permissions also depend on the umask: 022 leaves the FIFO's 0644 alone,
  // while 077 would make it 0600.
  std::map<std::string, Expected> expected = {
      {".dot", {false, false, true, 3, S_IFREG | 0644, std::nullopt}},
      {"folder", {true, false, false, 0, S_IFDIR | 0755, 2}},
      {"link_to_folder", {true, true, false, 0, S_IFDIR | 0755, 2}},
      {"dangling", {false, true, false, 14, S_IFLNK | 0777, std::nullopt}},
      {"fifo", {false, false, false, 0, S_IFIFO | 0644, std::nullopt}},
      {"hard_a", {false, false, false, 4, S_IFREG | 0644, std::nullopt}},
      {"hard_b", {false, false, false, 4, S_IFREG | 0644, std::nullopt}},
      {"old", {false, false, false, 1, S_IFREG | 0644, std::nullopt}},
      {"locked", {true, false, false, 0, S_IFDIR | 0700, 1}},
      {"script.sh", {false, false, false, 10, S_IFREG | 0755, std::nullopt}},
      {"link_to_script", {false, true, false, 10, S_IFREG | 0755, std::nullopt}},
  };
  // A folder holds a name only once, so equal counts here and a known name for each entry below
  // also prove that no entry is missing.
  ASSERT_EQ(listed->size(), expected.size());
  for (const vfs::FileMeta& entry : *listed) {
    SCOPED_TRACE(entry.name);
    ASSERT_EQ(expected.count(entry.name), 1u);
    const Expected& want = expected.at(entry.name);
    EXPECT_EQ(entry.path, root_ + "/" + entry.name);
    EXPECT_EQ(entry.is_dir, want.is_dir);
    EXPECT_EQ(entry.is_symlink, want.is_symlink);
    EXPECT_EQ(entry.hidden, want.hidden);
    EXPECT_EQ(entry.size, want.size);
    EXPECT_EQ(entry.mode, want.mode);
    EXPECT_EQ(entry.child_count, want.child_count);
    EXPECT_TRUE(entry.modified.has_value());
    EXPECT_TRUE(entry.version_tag.has_value());
  }
  // link_to_folder sorts among the folders because is_dir follows the link. ".dot" leads the rest
  // since '.' (0x2E) is below the letters.
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"folder", "link_to_folder", "locked", ".dot", "dangling",
                                                         "fifo", "hard_a", "hard_b", "link_to_script", "old",
                                                         "script.sh"}));
  // Dereferences the search result without comparing it to the end, so ask only for names known to
  // be in the listing.
  auto by_name = [&](const std::string& name) {
    return *std::find_if(listed->begin(), listed->end(), [&](const auto& e) { return e.name == name; });
  };
  // The stored -1.5 ms is cut toward zero, as in the MillisSinceEpoch test.
  EXPECT_EQ(by_name("old").modified, -1);
  // Both names lead to one file, so the tag has to depend on the file and not on its name.
  EXPECT_EQ(by_name("hard_a").version_tag, by_name("hard_b").version_tag);
  EXPECT_NE(by_name("hard_a").version_tag, by_name("old").version_tag);
  // A link has an identity of its own, not its target's.
  EXPECT_NE(by_name("link_to_folder").version_tag, by_name("folder").version_tag);
}

TEST_F(FixtureTree, NamesListingGivesTheFullListingsNamesAndKinds) {
  localfs_testing::make_socket(root_ + "/socket");
  // Two names shown alike: both are listed.
  dir_.write("a\xFF" "b", "raw");
  dir_.write("a\xFE" "b", "raw too");
  auto listed = local_.list_dir(root_);
  ASSERT_THAT(listed, IsOk());
  auto names = local_.list_names(root_);
  ASSERT_THAT(names, IsOk());
  using Kind = std::tuple<std::string, std::string, bool, bool, bool>;
  // Sorting takes the order of the two listings out of the comparison. The two names shown alike
  // give equal tuples, and a vector keeps both, so a dropped row would still be noticed.
  auto kinds = [](const std::vector<vfs::FileMeta>& entries) {
    std::vector<Kind> found;
    for (const auto& entry : entries) {
      found.emplace_back(entry.name, entry.path, entry.is_dir, entry.is_symlink, entry.hidden);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(kinds(*names), kinds(*listed));
  // SetUp makes 11 entries; the socket and the two raw names bring them to 14.
  EXPECT_EQ(names->size(), 14u);
  for (const vfs::FileMeta& entry : *names) {
    SCOPED_TRACE(entry.name);
    // The names listing leaves size at 0 even for ".dot" with its 3 bytes, so a caller must not
    // read 0 here as an empty file.
    EXPECT_EQ(entry.size, 0u);
    EXPECT_FALSE(entry.modified || entry.mode || entry.child_count || entry.version_tag);
  }
  EXPECT_THAT(local_.list_names(root_ + "/old"),
              FailsWith(base::ErrorKind::not_found, "cannot read " + root_ + "/old: Not a directory (os error 20)"));
}

TEST_F(FixtureTree, StatGivesTheListingsEntry) {
  auto listed = local_.list_dir(root_);
  ASSERT_THAT(listed, IsOk());
  for (const vfs::FileMeta& entry : *listed) {
    SCOPED_TRACE(entry.name);
    // Compares the whole entry, so a field filled in by only one of the two calls fails here.
    EXPECT_THAT(local_.stat(entry.path), testing_support::HasValue(entry));
  }
  // The link itself counts as existing, although its target does not.
  EXPECT_TRUE(local_.exists(root_ + "/dangling"));
  EXPECT_FALSE(local_.exists(root_ + "/missing"));
  auto top = local_.stat("/");
  ASSERT_THAT(top, IsOk());
  // The root has no last path component to take a name from, so its path serves as its name.
  EXPECT_EQ(top->name, "/");
  EXPECT_EQ(top->path, "/");
  EXPECT_TRUE(top->is_dir);
}

TEST_F(FixtureTree, AMissingFolderNamesItAndTheSystemText) {
  EXPECT_THAT(local_.list_dir(root_ + "/missing"),
              FailsWith(base::ErrorKind::not_found,
                        "cannot read " + root_ + "/missing: No such file or directory (os error 2)"));
  EXPECT_THAT(local_.list_dir(root_ + "/old"),
              FailsWith(base::ErrorKind::not_found, "cannot read " + root_ + "/old: Not a directory (os error 20)"));
  EXPECT_THAT(local_.stat(root_ + "/missing"), FailsWith(base::ErrorKind::not_found));
  // Absence is a success with an empty optional here, while stat reports it as an error. A path
  // that runs through a regular file, as on the next line, counts as absent too.
  EXPECT_THAT(local_.try_stat(root_ + "/missing"), testing_support::HasValue(std::optional<vfs::FileMeta>()));
  EXPECT_THAT(local_.try_stat(root_ + "/old/below"), testing_support::HasValue(std::optional<vfs::FileMeta>()));
}

// Runs as user 65534, who may not open "locked"; exit codes tell which check failed.
int check_as_nobody(const std::string& root) {
  // A forked child has only the thread that called fork, so it makes its own pool instead of using
  // the fixture's.
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  auto listed = local.list_dir(root);
  // Codes 1 to 8 stay clear of the values run_as_nobody produces itself: -1, 90 and anything above
  // 100.
  if (!listed) return 1;
  bool found = false;
  for (const auto& entry : *listed) {
    if (entry.name != "locked") continue;
    found = true;
    // Seeing the folder needs rights on its parent only, but counting its children means opening
    // it; the count is then left empty and the listing still succeeds.
    if (!entry.is_dir || entry.child_count.has_value()) return 2;
  }
  if (!found) return 3;
  auto inner = local.stat(root + "/locked/inner");
  if (inner || inner.error().kind != base::ErrorKind::permission) return 4;
  if (inner.error().message != "cannot read " + root + "/locked/inner: Permission denied (os error 13)") return 5;
  auto locked = local.list_dir(root + "/locked");
  if (locked || locked.error().kind != base::ErrorKind::permission) return 6;
  auto stat_locked = local.stat(root + "/locked");
  if (!stat_locked || stat_locked->child_count.has_value()) return 7;
  // The walk has no error to return, so the folder it could not open shows only in the partial
  // flag.
  vfs::FolderSize size = local.walk(root, pool, {});
  if (!size.partial) return 8;
  return 0;
}

TEST_F(FixtureTree, AFolderAnotherUserCannotOpenListsWithoutItsCount) {
  // Needs to run as root: otherwise the child cannot change its user, and the result is 90 instead
  // of 0.
  EXPECT_EQ(run_as_nobody(check_as_nobody, root_), 0);
}

TEST(InvalidNames, AreShownWithReplacementAndReachedWhenNoOtherItemIsShownAlike) {
  testing_support::TempDir dir;
  std::string root = dir.str();
  dir.write("a\xFF" "b", "raw");
  dir.write("a\xEF\xBF\xBD" "b", "literal");
  dir.write("c\xFF", "raw only");
  dir.write("d\xEF\xBF\xBD", "literal only");
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  auto listed = local.list_dir(root);
  ASSERT_THAT(listed, IsOk());
  // The raw byte 0xFF and a literal U+FFFD come out as the same shown text, so the first two rows
  // are equal by name.
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b",
                                                         "c\xEF\xBF\xBD", "d\xEF\xBF\xBD"}));
  // Two items are shown as "a?b": neither can be reached by that path.
  EXPECT_THAT(local.stat(root + "/a\xEF\xBF\xBD" "b"), FailsWith(base::ErrorKind::invalid_input));
  // The only "c?" is really "c\xFF": its shown path means that item, and a rename gives it a name of its own.
  EXPECT_THAT(local.file_metadata(root + "/c\xEF\xBF\xBD"), testing_support::HasValue(std::uint64_t{8}));
  ASSERT_THAT(local.rename(root + "/c\xEF\xBF\xBD", root + "/c"), IsOk());
  EXPECT_EQ(testing_support::read_file(root + "/c"), "raw only");
  // The raw name is gone, so the rename moved the real item and did not just create a new one.
  EXPECT_FALSE(std::filesystem::exists(root + "/c\xFF"));
  // A name that really holds U+FFFD is an ordinary name.
  EXPECT_THAT(local.file_metadata(root + "/d\xEF\xBF\xBD"), testing_support::HasValue(std::uint64_t{12}));
}

// Three pairs of items shown alike and one real name holding U+FFFD: every listing gives each item a row of
// its own, and every way of reaching a row by its path gives that row's own item or the refusal.
TEST(LookAlikeNames, EveryItemIsItsOwnRowAndEveryRowReachesOnlyItself) {
  testing_support::TempDir dir;
  const auto& items = testing_support::look_alike_items();
  for (const auto& item : items) dir.write(item.name, item.content);
  runtime::BlockingPool pool(1);
  LocalFs local(pool);

  auto listed = local.list_dir(dir.str());
  ASSERT_THAT(listed, IsOk());
  auto for_walk = local.list_dir_for_walk(dir.str());
  ASSERT_THAT(for_walk, IsOk());
  auto usage = local.list_dir_with_usage(dir.str());
  ASSERT_THAT(usage, IsOk());
  std::vector<vfs::FileMeta> streamed;
  auto stream = local.list_dir_stream(dir.str());
  ASSERT_THAT(stream, IsOk());
  while (auto batch = (*stream)->next()) {
    ASSERT_THAT(*batch, IsOk());
    // Only batches without the repeats flag are collected, since the comparison below expects one
    // row per item.
    if (!(*batch)->repeats) streamed.insert(streamed.end(), (*batch)->entries.begin(), (*batch)->entries.end());
  }
  std::vector<vfs::FileMeta> usage_rows;
  for (const vfs::UsageRow& row : usage->rows) usage_rows.push_back(row.meta);

  // One row per item, with the item's own size and its name as shown.
  auto shown_items = [](const std::vector<vfs::FileMeta>& rows) {
    // Keyed by size, because items shown alike cannot be told apart by name; the sorted keys also
    // make row order irrelevant.
    std::multimap<std::uint64_t, std::string> found;
    for (const vfs::FileMeta& row : rows) found.emplace(row.size, row.name);
    return found;
  };
  std::multimap<std::uint64_t, std::string> expected;
  for (const auto& item : items) expected.emplace(item.content.size(), item.shown);
  for (const auto* rows : {&*listed, &*for_walk, &usage_rows, &streamed}) EXPECT_EQ(shown_items(*rows), expected);

  for (const vfs::FileMeta& row : *listed) {
    // Finding the item by size works only while the fixture's contents differ in length.
    const testing_support::LookAlikeItem* item = testing_support::look_alike_item_of_size(row.size);
    ASSERT_NE(item, nullptr);
    SCOPED_TRACE(item->content);
    EXPECT_EQ(row.path, dir.str() + "/" + item->shown);
    // Every unreachable item of the fixture shares its shown name with another.
    const auto refused = FailsWith(base::ErrorKind::invalid_input);
    if (item->reachable) {
      EXPECT_THAT(local.file_metadata(row.path), testing_support::HasValue(row.size));
      auto stat = local.stat(row.path);
      ASSERT_THAT(stat, IsOk());
      EXPECT_EQ(stat->size, row.size);
      auto try_stat = local.try_stat(row.path);
      ASSERT_THAT(try_stat, IsOk());
      ASSERT_TRUE(try_stat->has_value());
      EXPECT_EQ((*try_stat)->size, row.size);
      EXPECT_EQ(local.walk(row.path, pool, {}), (vfs::FolderSize{row.size, 1, 0, false}));
      EXPECT_THAT(local.details(row.path), IsOk());
      EXPECT_TRUE(local.exists(row.path));
    } else {
      EXPECT_THAT(local.file_metadata(row.path), refused);
      EXPECT_THAT(local.stat(row.path), refused);
      EXPECT_THAT(local.try_stat(row.path), refused);
      EXPECT_THAT(local.details(row.path), refused);
      EXPECT_THAT(local.resolve(row.path), refused);
      // A refused path gives zero totals with the flag set, where a reachable file gives its size,
      // a count of 1 and no flag.
      EXPECT_EQ(local.walk(row.path, pool, {}), (vfs::FolderSize{0, 0, 0, true}));
      // A plain bool cannot carry the refusal, so false here does not mean that nothing is on
      // disk.
      EXPECT_FALSE(local.exists(row.path));
    }
  }
}

}  // namespace
}  // namespace localfs
