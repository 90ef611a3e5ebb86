// The walk of a search by name on the local disk: it reads each entry's metadata only where the search's
// name test accepts the name, falls back to looking at an entry whose record gives no kind, describes the
// entries a later search reusing the run wants by listing their folders again, and never reads a folder
// traded for a link, neither while walking nor while describing later; a content search never reads a file
// through a link traded in after its folder was listed.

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
    ASSERT_EQ(full_.size(), 5u);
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
      {"kinds given, no name wanted: only the links are looked at", false, none, {"dangling", "to-sub"}},
      {"kinds given, one name wanted", false, [](std::string_view name) { return name == "a.txt"; },
       {"a.txt", "dangling", "to-sub"}},
      {"no kinds given: every entry is looked at", true, none, {".hidden", "a.txt", "dangling", "sub", "to-sub"}},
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
  records.push_back(os::RawEntry{"vanished-file", os::EntryType::other});
  vfs::NameListing listing =
      localfs::detail::name_listing_of(fd_.get(), folder_, records, [](std::string_view) { return false; });
  std::vector<std::string> names;
  for (const vfs::FileMeta& entry : listing.entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  // A file the records name is taken as it is until it is described: the search describes it once wanted.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.txt", "dangling", "sub", "to-sub", "vanished-file"}));
}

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
