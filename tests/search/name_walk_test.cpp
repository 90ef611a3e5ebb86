// The walk of a search by name on the local disk: it reads each entry's metadata only where the search's
// name test accepts the name, falls back to looking at an entry whose record gives no kind, describes the
// entries a later search reusing the run wants by listing their folders again, and never reads a folder
// traded for a link, neither while walking nor while describing later; a content search never reads a file
// through a link traded in after its folder was listed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "localfs/local_fs_internal.h"
#include "os/files.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "search/stream.h"
#include "support/swapper.h"
#include "vfs/forwarding_fs.h"
#include "support/temp_dir.h"

namespace search {
namespace {

namespace fs = std::filesystem;

std::map<std::string, vfs::FileMeta> by_name(std::vector<vfs::FileMeta> entries) {
  std::map<std::string, vfs::FileMeta> named;
  for (vfs::FileMeta& entry : entries) named.emplace(entry.name, std::move(entry));
  return named;
}

/// The name listing of one real folder from records whose kinds a case may blank out, as a file system
/// without kinds in its records (`DT_UNKNOWN`) gives them.
class NameListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.write("dir/a.txt", "abc");
    temp_.write("dir/.hidden", "h");
    temp_.write("dir/sub/inner", "i");
    fs::create_directory_symlink(temp_.path() / "dir/sub", temp_.path() / "dir/to-sub");
    fs::create_symlink(temp_.path() / "dir/nowhere", temp_.path() / "dir/dangling");
    ASSERT_EQ(::mkfifo((temp_.path() / "dir/pipe").c_str(), 0600), 0);
    folder_ = temp_.str() + "/dir";
    auto fd = os::open_folder(folder_);
    ASSERT_TRUE(fd.has_value());
    fd_ = std::move(*fd);
    auto records = localfs::detail::read_records(fd_.get(), folder_, false);
    ASSERT_TRUE(records.has_value());
    records_ = std::move(*records);
    auto full = localfs::detail::list_folder_for_walk(folder_);
    ASSERT_TRUE(full.has_value());
    full_ = by_name(std::move(*full));
    ASSERT_EQ(full_.size(), 6u);
  }

  testing_support::TempDir temp_;
  std::string folder_;
  os::UniqueFd fd_;
  std::vector<os::RawEntry> records_;
  std::map<std::string, vfs::FileMeta> full_;
};

TEST_F(NameListingTest, DescribesWhatTheTestAcceptsAndLooksAtWhatTheRecordsDoNotTell) {
  struct Case {
    std::string what;
    bool blank_kinds;
    std::function<bool(std::string_view)> describe;
    std::vector<std::string> described;  ///< the others carry their name, path, kind and hidden flag alone
  };
  const auto none = [](std::string_view) { return false; };
  const std::vector<Case> cases = {
      // A FIFO, as a device would, is always looked at: a named entry is one that may be opened.
      {"kinds given, no name wanted: only the links and the FIFO are looked at", false, none,
       {"dangling", "pipe", "to-sub"}},
      {"kinds given, one name wanted", false, [](std::string_view name) { return name == "a.txt"; },
       {"a.txt", "dangling", "pipe", "to-sub"}},
      {"no kinds given: every entry is looked at", true, none,
       {".hidden", "a.txt", "dangling", "pipe", "sub", "to-sub"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<os::RawEntry> records = records_;
    if (test.blank_kinds) {
      for (os::RawEntry& record : records) record.type = os::EntryType::unknown;
    }
    vfs::NameListing listing = localfs::detail::name_listing_of(fd_.get(), folder_, records, test.describe);
    ASSERT_EQ(listing.entries.size(), listing.described.size());
    std::vector<std::string> described;
    for (std::size_t index = 0; index < listing.entries.size(); ++index) {
      const vfs::FileMeta& entry = listing.entries[index];
      ASSERT_TRUE(full_.contains(entry.name)) << entry.name;
      const vfs::FileMeta& whole = full_.at(entry.name);
      if (listing.described[index]) {
        described.push_back(entry.name);
        EXPECT_EQ(entry, whole) << entry.name;
        continue;
      }
      vfs::FileMeta named;
      named.name = whole.name;
      named.path = whole.path;
      named.is_dir = whole.is_dir;
      named.hidden = whole.hidden;
      EXPECT_EQ(entry, named) << entry.name;
    }
    std::sort(described.begin(), described.end());
    EXPECT_EQ(described, test.described);
    EXPECT_EQ(listing.entries.size(), full_.size());
  }
}

TEST_F(NameListingTest, ARecordWithoutAKindWhoseEntryIsGoneIsLeftOut) {
  std::vector<os::RawEntry> records = records_;
  records.push_back(os::RawEntry{"vanished", os::EntryType::unknown});
  records.push_back(os::RawEntry{"vanished-file", os::EntryType::file});
  vfs::NameListing listing =
      localfs::detail::name_listing_of(fd_.get(), folder_, records, [](std::string_view) { return false; });
  std::vector<std::string> names;
  for (const vfs::FileMeta& entry : listing.entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  // A file the records name is taken as it is until it is described: the search describes it once wanted.
  EXPECT_EQ(names,
            (std::vector<std::string>{".hidden", "a.txt", "dangling", "pipe", "sub", "to-sub", "vanished-file"}));
}

TEST(LargeNameListingTest, EntriesLookedAtInPartsKeepTheRecordsOrderAndTheGoneAreLeftOut) {
  // More entries to look at than one part holds, so they are shared out; every fifth record names an entry
  // that is gone, and the named-alone entries sit between those looked at.
  testing_support::TempDir temp;
  const std::string folder = temp.str() + "/many";
  std::vector<os::RawEntry> records;
  std::vector<std::string> kept;
  for (int index = 0; index < 3 * static_cast<int>(localfs::detail::kChunkEntries); ++index) {
    const std::string name = "entry-" + std::to_string(index);
    const bool gone = index % 5 == 0;
    if (!gone) {
      temp.write("many/" + name, "x");
      kept.push_back(name);
    }
    // The named-alone ones are files whose kind the record gives; the others have no kind and are looked at.
    const bool named_alone = index % 7 == 0 && !gone;
    records.push_back(os::RawEntry{name, named_alone ? os::EntryType::file : os::EntryType::unknown});
  }
  auto fd = os::open_folder(folder);
  ASSERT_TRUE(fd.has_value());
  vfs::NameListing listing =
      localfs::detail::name_listing_of(fd->get(), folder, records, [](std::string_view) { return false; });
  ASSERT_EQ(listing.entries.size(), listing.described.size());
  std::vector<std::string> names;
  for (std::size_t index = 0; index < listing.entries.size(); ++index) {
    const vfs::FileMeta& entry = listing.entries[index];
    names.push_back(entry.name);
    const int number = std::stoi(entry.name.substr(std::string("entry-").size()));
    EXPECT_EQ(listing.described[index], number % 7 != 0) << entry.name;
    EXPECT_EQ(entry.path, folder + "/" + entry.name);
    if (listing.described[index]) {
      EXPECT_EQ(entry.size, 1u) << entry.name;
    }
  }
  EXPECT_EQ(names, kept);
}

/// The local location as seen on a file system whose folder records give no kinds (`DT_UNKNOWN`): its
/// walks' name listings read the real records and blank every kind before the entries are made; everything
/// else, the files' reads among it, is the local walk's own.
class UntypedRecords final : public vfs::WalkListings {
 public:
  explicit UntypedRecords(std::shared_ptr<vfs::WalkListings> inner) : inner_(std::move(inner)) {}

  base::Result<std::vector<vfs::FileMeta>> list_for_walk(const std::string& folder) override {
    return inner_->list_for_walk(folder);
  }
  base::Result<vfs::NameListing> list_names_for_walk(const std::string& folder, const NameTest& describe) override {
    auto fd = os::open_folder(folder);
    if (!fd) return base::fail("cannot read " + folder);
    auto records = localfs::detail::read_records(fd->get(), folder, true);
    if (!records) return base::fail(records.error());
    for (os::RawEntry& record : *records) record.type = os::EntryType::unknown;
    return localfs::detail::name_listing_of(fd->get(), folder, std::move(*records), describe);
  }
  base::Result<vfs::UsageListing> list_with_usage(const std::string& folder) override {
    return inner_->list_with_usage(folder);
  }
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read_for_walk(const std::string& path) override {
    return inner_->open_read_for_walk(path);
  }

 private:
  std::shared_ptr<vfs::WalkListings> inner_;
};

class UntypedRecordsFs final : public vfs::ForwardingFs {
 public:
  explicit UntypedRecordsFs(std::shared_ptr<vfs::Vfs> inner) : vfs::ForwardingFs(std::move(inner)) {}
  std::shared_ptr<vfs::WalkListings> open_walk(const std::string& root) override {
    return std::make_shared<UntypedRecords>(inner()->open_walk(root));
  }
};

/// Searches of one tab over a real tree, through the local location itself or through the router.
class NameWalkSearchTest : public ::testing::TestWithParam<bool> {
 protected:
  std::shared_ptr<vfs::Vfs> location() {
    if (!GetParam()) return local_;
    router::RouterParts parts;
    parts.local = local_;
    return std::make_shared<router::Router>(std::move(parts));
  }

  /// The hits of one search of `root` in the tab, by name.
  std::map<std::string, vfs::FileMeta> hits(const std::shared_ptr<vfs::Vfs>& at, const std::string& root, Query query,
                                            bool fresh) {
    query.hidden = true;
    SearchRequest request;
    request.op_id = "op-" + std::to_string(++searches_run_);
    request.tab_id = "tab";
    request.root = root;
    request.query = std::move(query);
    request.fresh = fresh;
    request.location = at;
    request.control = std::make_shared<vfs::OperationControl>();
    std::mutex mutex;
    std::vector<vfs::FileMeta> found;
    auto progress = run_search(searches_, std::move(request), tasks_, [&](const SearchProgress& sent) {
      std::lock_guard lock(mutex);
      for (const SearchHit& hit : sent.hits) found.push_back(hit.file);
    });
    EXPECT_TRUE(progress.has_value());
    return by_name(std::move(found));
  }

  testing_support::TempDir temp_;
  runtime::BlockingPool pool_{2};
  runtime::ElasticPool tasks_;
  std::shared_ptr<localfs::LocalFs> local_ = std::make_shared<localfs::LocalFs>(pool_);
  Searches searches_;
  int searches_run_ = 0;
};

TEST_P(NameWalkSearchTest, ASearchReusingTheRunHasTheEntriesItWantsDescribedAsAFullWalkWould) {
  temp_.write("tree/report-small.txt", "x");
  temp_.write("tree/sub/report-large.txt", std::string(5000, 'x'));
  temp_.write("tree/sub/deep/report-gone.txt", std::string(5000, 'x'));
  temp_.write("tree/sub/config.txt", "c");
  fs::create_directories(temp_.path() / "tree/reports");
  const std::string root = temp_.str() + "/tree";
  const std::shared_ptr<vfs::Vfs> at = location();

  // The first search wants "config" names: the walk reads no more of the reports than their names.
  EXPECT_EQ(hits(at, root, Query{.text = "config"}, true).size(), 1u);
  fs::remove(temp_.path() / "tree/sub/deep/report-gone.txt");
  // Reusing the run: the size filter and the rows see the reports in full; the one gone since is no hit.
  const std::map<std::string, vfs::FileMeta> large = hits(at, root, Query{.text = "report", .min_size = 100}, false);
  const std::map<std::string, vfs::FileMeta> all = hits(at, root, Query{.text = "report"}, false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all.contains("reports"));
  EXPECT_TRUE(all.contains("report-small.txt"));
  ASSERT_EQ(large.size(), 1u);
  ASSERT_TRUE(large.contains("report-large.txt"));
  EXPECT_EQ(large.at("report-large.txt").size, 5000u);
  // A fresh walk for "report" describes them itself, alike.
  EXPECT_EQ(hits(at, root, Query{.text = "report"}, true), all);
  // Each row as the full walk listing of its folder gives it (the path as the location writes it).
  std::map<std::string, vfs::FileMeta> listed;
  for (const std::string folder : {"/tree", "/tree/sub"}) {
    auto entries = local_->list_dir_for_walk(temp_.str() + folder);
    ASSERT_TRUE(entries.has_value());
    listed.merge(by_name(std::move(*entries)));
  }
  for (const auto& [name, hit] : all) {
    SCOPED_TRACE(name);
    vfs::FileMeta expected = listed.at(name);
    EXPECT_TRUE(hit.path.ends_with(expected.path)) << hit.path;
    expected.path = hit.path;
    EXPECT_EQ(hit, expected);
  }
}

/// A content search reads no more than names and kinds in its walk and learns each file from the file it
/// opens; a search with a size filter, or by name, has the walk describe what it needs. Each search gives
/// the hits, in full, that it gives where the records tell no kinds and every entry is looked at in the
/// walk, and each hit is its folder's full walk listing of it. The tree holds what must never be read: a
/// link to a file that holds the text, a FIFO (opened, it would be refused or hang) and a hidden file.
TEST_P(NameWalkSearchTest, ASearchFindsWhatAWalkLookingAtEveryEntryFinds) {
  temp_.write("tree/a.txt", "one needle here");
  temp_.write("tree/sub/b.md", "first\nsecond needle\n" + std::string(3000, 'x'));
  temp_.write("tree/sub/none.txt", "haystack");
  temp_.write("tree/.hidden/c.txt", "needle");
  temp_.write("outside/d.txt", "needle outside");
  fs::create_symlink(temp_.path() / "outside/d.txt", temp_.path() / "tree/link.txt");
  ASSERT_EQ(::mkfifo((temp_.path() / "tree/sub/pipe.txt").c_str(), 0600), 0);
  const std::string root = temp_.str() + "/tree";
  const std::shared_ptr<vfs::Vfs> at = location();
  std::shared_ptr<vfs::Vfs> untyped = std::make_shared<UntypedRecordsFs>(local_);
  if (GetParam()) {
    router::RouterParts parts;
    parts.local = untyped;
    untyped = std::make_shared<router::Router>(std::move(parts));
  }
  std::map<std::string, vfs::FileMeta> listed;
  for (const std::string folder : {"/tree", "/tree/sub", "/tree/.hidden"}) {
    auto entries = local_->list_dir_for_walk(temp_.str() + folder);
    ASSERT_TRUE(entries.has_value());
    listed.merge(by_name(std::move(*entries)));
  }
  struct Case {
    std::string what;
    Query query;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"content", Query{.content = "needle"}, {"a.txt", "b.md", "c.txt"}},
      {"content of a name", Query{.text = "b", .content = "needle"}, {"b.md"}},
      {"content with a size filter", Query{.min_size = 100, .content = "needle"}, {"b.md"}},
      {"name", Query{.text = "txt"}, {"a.txt", "c.txt", "link.txt", "none.txt", "pipe.txt"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::map<std::string, vfs::FileMeta> found = hits(at, root, test.query, true);
    std::vector<std::string> names;
    for (const auto& [name, hit] : found) {
      names.push_back(name);
      vfs::FileMeta expected = listed.at(name);
      EXPECT_TRUE(hit.path.ends_with(expected.path)) << hit.path;
      expected.path = hit.path;
      EXPECT_EQ(hit, expected) << name;
    }
    EXPECT_EQ(names, test.found);
    EXPECT_EQ(hits(untyped, root, test.query, true), found);
  }
}

/// While the searches run, a swapper trades "tree/sub" for a link to an outside folder that holds files
/// under the very names the tree uses, each larger than the whole tree: a hit read from there would show
/// an outside name or an outside size. The first search of each run describes some names in the walk, the
/// second, reusing the run, has the others described by listing their folders again.
TEST_P(NameWalkSearchTest, NeitherTheWalkNorALaterDescriptionReadsAFolderTradedForALink) {
  constexpr int kFiles = 200;
  constexpr int kRuns = 20;
  constexpr std::uint64_t kOutsideSize = 100'000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string big(kOutsideSize, 'o');
    temp_.write("outside/f" + std::to_string(i), big);
    temp_.write("outside/o" + std::to_string(i), big);
    temp_.write("outside/deep/f" + std::to_string(i), big);
  }
  fs::create_directory_symlink(temp_.path() / "outside", temp_.path() / "link");
  const std::string root = temp_.str() + "/tree";
  const std::shared_ptr<vfs::Vfs> at = location();
  int exchanges = 0;
  int hits_seen = 0;
  for (int run = 0; run < kRuns; ++run) {
    for (int i = 0; i < kFiles; ++i) {
      temp_.write("tree/sub/f" + std::to_string(i), "inside");
      temp_.write("tree/sub/deep/f" + std::to_string(i), "inside");
    }
    std::vector<std::map<std::string, vfs::FileMeta>> answers;
    {
      testing_support::Swapper swapper(temp_.str() + "/tree/sub", temp_.str() + "/link");
      answers.push_back(hits(at, root, Query{.text = "f1"}, true));
      answers.push_back(hits(at, root, Query{.text = "f"}, false));
      exchanges += swapper.stop();
    }
    for (const auto& answer : answers) {
      for (const auto& [name, hit] : answer) {
        ++hits_seen;
        EXPECT_FALSE(name.starts_with("o")) << hit.path;
        EXPECT_LT(hit.size, kOutsideSize) << hit.path;
      }
    }
    fs::remove_all(temp_.path() / "tree");
  }
  std::cout << "[race] name search: " << kRuns << " runs, " << exchanges << " exchanges, " << hits_seen << " hits\n";
  EXPECT_GT(exchanges, 0) << "the swapper never traded the folder while the searches ran";
  EXPECT_GT(hits_seen, 0);
}

/// While a content search runs, a swapper trades an item of the tree for a link to an outside one whose
/// files hold the text searched for, under the names the tree uses: a file for a link to an outside file,
/// a folder for a link to an outside folder. The tree's own files never hold the text, so any hit is a
/// file read through a link traded in between the listing and the read.
TEST_P(NameWalkSearchTest, AContentSearchNeverReadsAFileThroughALinkTradedInAfterTheListing) {
  struct Case {
    std::string name;
    std::string traded;   ///< the item of the tree traded for the link, below the root
    std::string outside;  ///< what the link leads to
    int files;            ///< files below the traded item (0: it is a file itself)
    int runs;
  };
  const std::vector<Case> cases = {
      {"file", "sub/f0", "outside/f0", 0, 100},
      {"folder", "sub", "outside", 200, 20},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(temp_.path() / "outside");
    fs::remove(temp_.path() / "link");
    for (int i = 0; i < std::max(test.files, 1); ++i) temp_.write("outside/f" + std::to_string(i), "needle outside");
    fs::create_symlink(temp_.path() / test.outside, temp_.path() / "link");
    const std::string root = temp_.str() + "/tree";
    const std::shared_ptr<vfs::Vfs> at = location();
    int exchanges = 0;
    for (int run = 0; run < test.runs; ++run) {
      for (int i = 0; i < std::max(test.files, 1); ++i) temp_.write("tree/sub/f" + std::to_string(i), "haystack");
      std::map<std::string, vfs::FileMeta> found;
      {
        testing_support::Swapper swapper(temp_.str() + "/tree/" + test.traded, temp_.str() + "/link");
        found = hits(at, root, Query{.content = "needle"}, true);
        exchanges += swapper.stop();
      }
      for (const auto& [name, hit] : found) ADD_FAILURE() << "read through a link: " << hit.path;
      fs::remove_all(temp_.path() / "tree");
    }
    std::cout << "[race] content search, " << test.name << ": " << test.runs << " runs, " << exchanges
              << " exchanges\n";
    EXPECT_GT(exchanges, 0) << "the swapper never traded the item while the searches ran";
  }
}

INSTANTIATE_TEST_SUITE_P(LocalAndRouter, NameWalkSearchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "router" : "local"; });

}  // namespace
}  // namespace search
