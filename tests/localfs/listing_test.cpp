/*
 * Tests folder listing on real files in temporary folders, from the detail functions up to
 * LocalFs. The detail tests compare results across thread counts and run a listing as two steps,
 * read_records and then convert_all, on one open folder descriptor. The LocalFs tests list a
 * folder directly, or open a walk on a root and ask it for folders and files. Several tests change
 * the tree between two calls, so the order of their lines is part of what they check.
 */
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "localfs/local_fs.h"
#include "localfs/local_fs_internal.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;

// Makes 9,990 files, 5 folders and 5 links, 10,000 entries in all. Whole entries are compared, so
// a field that differs between thread counts fails the test as well as a changed order.
TEST(LargeListing, IsTheSameOnOneThreadAndOnEight) {
  testing_support::TempDir dir;
  std::string root = dir.str();
  localfs_testing::make_files(root, 9'990);
  for (int i = 0; i < 5; ++i) fs::create_directory(root + "/d" + std::to_string(i));
  for (int i = 0; i < 5; ++i) fs::create_symlink("f0000" + std::to_string(i), root + "/l" + std::to_string(i));

  auto one = detail::list_folder(root, 1);
  auto eight = detail::list_folder(root, 8);
  ASSERT_THAT(one, IsOk());
  ASSERT_THAT(eight, IsOk());
  ASSERT_EQ(one->size(), 10'000u);
  EXPECT_TRUE(*one == *eight);
  EXPECT_EQ(one->front().name, "d0");
  EXPECT_EQ((*one)[5].name, "f00000");
}

// The reference order comes from former_listing_order, applied once to the entries of
// list_folder_for_walk. The tree must stay unchanged after that, since the listings on 1, 3 and 8
// threads have to see the same entries.
TEST(LargeListing, KeepsTheFormerOrderOnEveryNumberOfThreads) {
  testing_support::TempDir dir;
  std::string root = dir.str();
  // Enough entries for eight parts, whose names mix letter case, folders among files, names not valid
  // UTF-8 (two of them shown alike, and alike to a name that really holds U+FFFD).
  for (int i = 0; i < 2'400; ++i) {
    // Each number below 800 comes up three times, with the letter case taken from i: 1 gives
    // item1.txt, 801 gives Item1.txt and 1601 gives item1.txt again. The exists check below skips
    // such a repeat.
    std::string name = (i % 3 == 0 ? "Item" : "item") + std::to_string(i % 800) + (i % 7 == 0 ? ".TXT" : ".txt");
    if (i % 5 == 0) name += "_" + std::to_string(i);
    if (i % 11 == 0) {
      fs::create_directory(root + "/" + name + "_dir");
    } else if (!fs::exists(root + "/" + name)) {
      dir.write(name, "");
    }
  }
  // The literals are split before the b because a hex escape takes in all hex digits that follow,
  // and b is one.
  dir.write("a\xFF" "b", "raw");
  dir.write("a\xFE" "b", "raw too");
  dir.write("a\xEF\xBF\xBD" "b", "literal");
  fs::create_directory(root + "/\xC3\x89t\xC3\xA9");
  dir.write("\xC3\xA9t\xC3\xA9", "");

  auto walk = detail::list_folder_for_walk(root);
  ASSERT_THAT(walk, IsOk());
  // The entries that tell the order, ties included: two entries may share name and path.
  auto order_of = [](const std::vector<vfs::FileMeta>& entries) {
    // Entries with equal name and path can still differ in is_dir or version_tag; without these
    // two a swap between them would go unnoticed.
    std::vector<std::tuple<std::string, std::string, bool, std::optional<std::string>>> order;
    for (const auto& entry : entries) order.emplace_back(entry.name, entry.path, entry.is_dir, entry.version_tag);
    return order;
  };
  auto expected = order_of(localfs_testing::former_listing_order(*walk));
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    auto listed = detail::list_folder(root, threads);
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(order_of(*listed), expected);
  }
}

// Converts the same records on 1 thread and on 8; both results must keep the order of the records.
// As 257 is 8 * 32 + 1, eight parts cannot all be of equal size.
TEST(ChunkedConversion, KeepsTheFolderOrder) {
  testing_support::TempDir dir;
  std::string root = dir.str();
  localfs_testing::make_files(root, 257);
  auto fd = os::open_folder(root);
  ASSERT_TRUE(fd.has_value());
  auto records = detail::read_records(fd->get(), root, /*skip_failures=*/false);
  ASSERT_THAT(records, IsOk());
  std::vector<vfs::FileMeta> sequential = detail::convert_all(fd->get(), root, *records, false, 1);
  std::vector<vfs::FileMeta> split = detail::convert_all(fd->get(), root, *records, false, 8);
  ASSERT_EQ(sequential.size(), 257u);
  for (std::size_t i = 0; i < records->size(); ++i) EXPECT_EQ(split[i].name, (*records)[i].name);
  EXPECT_TRUE(sequential == split);
}

// Two records go in and one FileMeta comes out: with true as the fourth argument, convert_all
// drops the entry whose file is gone and leaves no placeholder for it.
TEST(EntryRule, LeavesOutAnEntryThatVanished) {
  testing_support::TempDir dir;
  std::string root = dir.str();
  dir.write("stays", "1");
  dir.write("goes", "2");
  auto fd = os::open_folder(root);
  ASSERT_TRUE(fd.has_value());
  auto records = detail::read_records(fd->get(), root, /*skip_failures=*/false);
  ASSERT_THAT(records, IsOk());
  // Must come after read_records, so that a record for this file exists, and before convert_all,
  // which then finds nothing behind it.
  fs::remove(root + "/goes");
  std::vector<vfs::FileMeta> entries = detail::convert_all(fd->get(), root, *records, true, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "stays");
}

// Folder b holds one file, so a listing that counted children would give it a child_count of 1. A
// missing folder must come back as an error, not as an empty list.
TEST(WalkListing, IsUnsortedWithoutCounts) {
  testing_support::TempDir dir;
  dir.write("b/x", "1");
  dir.write("a", "22");
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  auto listed = local.list_dir_for_walk(dir.str());
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& entry : *listed) EXPECT_FALSE(entry.child_count.has_value());
  EXPECT_THAT(local.list_dir_for_walk(dir.str() + "/missing"), testing_support::FailsWith(base::ErrorKind::not_found));
}

// Asks each walk for the same folder twice, plainly and with usage. Both answers must agree,
// either in the names or word for word in the refusal.
TEST(WalkListings, ReachOnlyFoldersBelowTheRootWithNoLinkOnTheWay) {
  testing_support::TempDir dir;
  // Made canonical for the case whose root is /: there the whole temporary path lies below the
  // root, and a link in it would be refused.
  const std::string top = fs::canonical(dir.path()).string();
  dir.write("real/tree/a/b/file", "1");
  dir.write("elsewhere/c/x", "2");
  fs::create_directory_symlink(top + "/real/tree", top + "/root_link");
  fs::create_directory_symlink(top + "/elsewhere", top + "/real/tree/a/jump");
  const std::string root = top + "/root_link";
  constexpr std::string_view kTraded = "it was replaced by another item since it was listed";
  struct Case {
    std::string root;
    std::string folder;
    std::set<std::string> names;  ///< the entries listed, when the listing succeeds
    std::string refusal;          ///< else what the refusal says
  };
  // An empty refusal means that the case must succeed. The link is met once as the last part of
  // the path and once halfway, and a plain file asked for as a folder gets the same message.
  const std::vector<Case> cases = {
      // Links in the root's own path are followed: the user chose it.
      {root, root, {"a"}, ""},
      {root, root + "/a", {"b", "jump"}, ""},
      {root, root + "/a/b", {"file"}, ""},
      {root + "/", root + "/a", {"b", "jump"}, ""},
      {"/", top + "/real/tree/a", {"b", "jump"}, ""},
      // Below the root nothing is followed, at the end or on the way.
      {root, root + "/a/jump", {}, "cannot read " + root + "/a/jump: " + std::string(kTraded)},
      {root, root + "/a/jump/c", {}, "cannot read " + root + "/a/jump/c: " + std::string(kTraded)},
      {root, root + "/a/b/file", {}, "cannot read " + root + "/a/b/file: " + std::string(kTraded)},
      {root, top + "/elsewhere", {}, "cannot read " + top + "/elsewhere: it is not inside " + root},
      {top + "/missing", top + "/missing", {}, "cannot read " + top + "/missing: No such file or directory"},
  };
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  for (const Case& one : cases) {
    SCOPED_TRACE(one.root + " -> " + one.folder);
    auto listings = local.open_walk(one.root);
    // Holds for the missing root too: open_walk still gives an object, and the error comes from
    // the listing calls.
    ASSERT_NE(listings, nullptr);
    auto listed = listings->list_for_walk(one.folder);
    auto usage = listings->list_with_usage(one.folder);
    if (one.refusal.empty()) {
      ASSERT_THAT(listed, IsOk());
      ASSERT_THAT(usage, IsOk());
      std::set<std::string> names;
      for (const vfs::FileMeta& entry : *listed) {
        names.insert(entry.name);
        // Paths are built on the folder as it was asked for, so they keep root_link instead of
        // showing its target.
        EXPECT_EQ(entry.path, one.folder + "/" + entry.name);
      }
      EXPECT_EQ(names, one.names);
      names.clear();
      for (const vfs::UsageRow& row : usage->rows) names.insert(row.meta.name);
      EXPECT_EQ(names, one.names);
    } else {
      ASSERT_FALSE(listed.has_value());
      ASSERT_FALSE(usage.has_value());
      EXPECT_THAT(listed.error().message, testing::HasSubstr(one.refusal));
      EXPECT_EQ(usage.error().message, listed.error().message);
    }
  }
}

/// A measuring walk reaches a subfolder from its parent's descriptor while it keeps it, else from the root:
/// either way it lists the folder found, and refuses a link or a file traded in for it since.
TEST(WalkListings, ReachSubfoldersFromTheirParentAsFromTheRoot) {
  testing_support::TempDir dir;
  const std::string top = fs::canonical(dir.path()).string();
  const std::string root = top + "/tree";
  dir.write("outside/secret", "s");
  constexpr std::string_view kTraded = "it was replaced by another item since it was listed";
  struct Case {
    std::string label;
    bool parent_let_go;  ///< so many folders listed since the parent that its descriptor is no longer kept
    std::string now;     ///< what is at the subfolder's name when it is listed: "folder", "link" or "file"
  };
  const std::vector<Case> cases = {
      {"kept parent, same folder", false, "folder"}, {"kept parent, link", false, "link"},
      {"kept parent, file", false, "file"},          {"parent let go, same folder", true, "folder"},
      {"parent let go, link", true, "link"},
  };
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  for (const Case& one : cases) {
    SCOPED_TRACE(one.label);
    fs::remove_all(root);
    dir.write("tree/a/sub/inside", "i");
    // These folders serve to push out the descriptor of folder a: together with their parent, 81
    // folders are listed after it. The number has to stay above what a walk keeps.
    for (int index = 0; index < 80; ++index) fs::create_directories(root + "/many/m" + std::to_string(index));
    auto listings = local.open_walk(root);
    ASSERT_NE(listings, nullptr);
    ASSERT_THAT(listings->list_with_usage(root), IsOk());
    ASSERT_THAT(listings->list_with_usage(root + "/a"), IsOk());
    if (one.parent_let_go) {
      ASSERT_THAT(listings->list_with_usage(root + "/many"), IsOk());
      for (int index = 0; index < 80; ++index) {
        ASSERT_THAT(listings->list_with_usage(root + "/many/m" + std::to_string(index)), IsOk());
      }
    }
    // The trade has to fall between the listing of a and that of sub. The old folder goes first,
    // because a link cannot be made over an existing name.
    if (one.now != "folder") {
      fs::remove_all(root + "/a/sub");
      if (one.now == "link") fs::create_directory_symlink(top + "/outside", root + "/a/sub");
      if (one.now == "file") dir.write("tree/a/sub", "f");
    }
    auto usage = listings->list_with_usage(root + "/a/sub");
    if (one.now == "folder") {
      ASSERT_THAT(usage, IsOk());
      ASSERT_EQ(usage->rows.size(), 1u);
      EXPECT_EQ(usage->rows[0].meta.name, "inside");
      EXPECT_EQ(usage->rows[0].meta.path, root + "/a/sub/inside");
    } else {
      ASSERT_FALSE(usage.has_value());
      EXPECT_THAT(usage.error().message, testing::HasSubstr("cannot read " + root + "/a/sub: " + std::string(kTraded)));
    }
  }
}

/// A walk reads a file as it was when opened: bytes written after the open are not read, a file cut
/// short ends where it now ends, and a kernel file that tells no size is read to its end.
TEST(WalkListings, ReadFilesAsTheyWereWhenOpened) {
  testing_support::TempDir dir;
  const std::string root = dir.str();
  dir.write("grown", "first");
  dir.write("cut", "0123456789");
  dir.write("empty", "");
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  // Reads until a read gives 0 bytes or fails. The buffer is smaller than the 5 bytes of "first",
  // so reading that file takes at least two reads.
  const auto read_all = [](vfs::ByteReader& reader) {
    std::string bytes;
    char buffer[4];
    for (;;) {
      auto got = reader.read(buffer, sizeof buffer);
      EXPECT_THAT(got, IsOk());
      if (!got || *got == 0) return bytes;
      bytes.append(buffer, *got);
    }
  };
  auto listings = local.open_walk(root);
  ASSERT_NE(listings, nullptr);
  // Opened before the files change: grown goes from 5 to 14 bytes but must still give 5, while cut
  // goes from 10 to 3 and gives the 3 left.
  auto grown = listings->open_read_for_walk(root + "/grown");
  auto cut = listings->open_read_for_walk(root + "/cut");
  auto empty = listings->open_read_for_walk(root + "/empty");
  ASSERT_THAT(grown, IsOk());
  ASSERT_THAT(cut, IsOk());
  ASSERT_THAT(empty, IsOk());
  dir.write("grown", "first and more");  // the same file, written again in place
  fs::resize_file(root + "/cut", 3);
  EXPECT_EQ(read_all(**grown), "first");
  EXPECT_EQ(read_all(**cut), "012");
  EXPECT_EQ(read_all(**empty), "");

  // Files under /proc report a size of 0, just as the empty file does, so a reader that trusted
  // that size would return nothing here.
  auto kernel = local.open_walk("/proc/self");
  ASSERT_NE(kernel, nullptr);
  auto status = kernel->open_read_for_walk("/proc/self/status");
  ASSERT_THAT(status, IsOk());
  EXPECT_THAT(read_all(**status), testing::HasSubstr("Name:"));
}

TEST(UsageListing, GivesAllocationAndSharedKeysOfHardLinks) {
  testing_support::TempDir dir;
  std::string root = dir.str();
  dir.write("data", std::string(10'000, 'x'));
  fs::create_hard_link(root + "/data", root + "/data_link");
  dir.write("empty", "");
  fs::create_directory(root + "/folder");
  fs::create_directory_symlink("folder", root + "/folder_link");
  runtime::BlockingPool pool(1);
  LocalFs local(pool);
  auto usage = local.list_dir_with_usage(root);
  ASSERT_THAT(usage, IsOk());
  EXPECT_TRUE(usage->volume.has_value());
  // The folder's own allocation, not its content's: what its file system gives (nothing on tmpfs).
  auto folder = os::open_folder(root);
  ASSERT_TRUE(folder.has_value());
  auto own = os::stat_fd(folder->get());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(usage->allocated, own->blocks * 512);
  std::map<std::string, vfs::UsageRow> rows;
  for (const auto& row : usage->rows) rows[row.meta.name] = row;
  // Checked before the lookups below, where operator[] would insert an empty row for a missing
  // name.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows["data"].meta.size, 10'000u);
  EXPECT_GE(rows["data"].allocated, 10'000u);
  ASSERT_TRUE(rows["data"].file_key.has_value());
  // Both names of the hard-linked file carry one key, whose first half is the volume.
  EXPECT_EQ(rows["data"].file_key, rows["data_link"].file_key);
  EXPECT_EQ(rows["data"].file_key->first, *usage->volume);
  EXPECT_FALSE(rows["empty"].file_key.has_value());
  EXPECT_FALSE(rows["folder"].file_key.has_value());
  EXPECT_TRUE(rows["folder"].meta.is_dir);
  // A link to a folder is marked both as a folder and as a link, and its size is 0, not the length
  // of its target.
  EXPECT_TRUE(rows["folder_link"].meta.is_dir);
  EXPECT_TRUE(rows["folder_link"].meta.is_symlink);
  EXPECT_EQ(rows["folder_link"].meta.size, 0u);
  EXPECT_FALSE(rows["folder_link"].file_key.has_value());

  testing_support::TempDir empty;
  auto nothing = local.list_dir_with_usage(empty.str());
  ASSERT_THAT(nothing, IsOk());
  EXPECT_TRUE(nothing->rows.empty());
  // The volume is known even without rows, so it cannot be taken from them.
  EXPECT_TRUE(nothing->volume.has_value());
}

}  // namespace
}  // namespace localfs
