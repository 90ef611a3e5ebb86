/*
 * Checks that an index search, which answers from a stored snapshot, gives the hits that a walk of
 * the folders would give. The fixture fills an in-memory file system, lists it into a snapshot and
 * sends requests through run_search, collecting hits from the progress callback. One Searches
 * object lives as long as each test, so a later search in a tab can take up the run of an earlier
 * one. The tests use this to compare engines, reuse or drop runs, and replace one snapshot by
 * another.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "index/snapshot.h"
#include "search/stream.h"
#include "vfs_testing/mem_fs.h"

namespace search {
namespace {

/// Index searches over a snapshot of an in-memory tree.
class IndexSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"/root/a.txt", "/root/sub/b.txt", "/root/.hidden/c.txt", "/root/node_modules/d.txt",
                             "/root/.e.txt", "/root/gone.txt"}) {
      fs->put_file(file, "x");
    }
    snapshot = std::make_shared<search_index::Snapshot>();
    snapshot->root = "local:///root";
    snapshot->created = 1234;
    add_entries("/root", {});
    // The delete comes after the listing, so the snapshot still names gone.txt while the file
    // system no longer has it. Deleted earlier, the file would not enter the snapshot and no stale
    // entry would be tested.
    ASSERT_TRUE(fs->delete_entry("/root/gone.txt", vfs::FolderDelete::only_if_empty).has_value());
  }

  // Goes depth first and appends one entry for each item listed. The parts are the names below the
  // root, so /root/sub/b.txt gets {"sub", "b.txt"}; the first call therefore passes an empty list.
  void add_entries(const std::string& folder, const std::vector<std::string>& parts) {
    auto listed = fs->list_dir(folder);
    ASSERT_TRUE(listed.has_value());
    for (vfs::FileMeta& entry : *listed) {
      std::vector<std::string> own = parts;
      own.push_back(entry.name);
      // Path and kind are copied out first, because the entry is moved into the snapshot before
      // the recursion needs them.
      const std::string path = entry.path;
      const bool is_dir = entry.is_dir;
      snapshot->entries.push_back(search_index::Entry{std::move(entry), own});
      if (is_dir) add_entries(path, own);
    }
  }

  // Runs an index search in the tab "tab" and returns the sorted names of its hits. Without the
  // snapshot, the search can answer only from a run that an earlier call left in that tab. The
  // caller's answer is filled only when the search succeeds.
  std::vector<std::string> hit_names(Query query, bool with_snapshot = true, SearchProgress* answer = nullptr) {
    query.engine = "index";
    SearchRequest made;
    made.op_id = "op-" + std::to_string(++searches_run_);
    made.tab_id = "tab";
    made.root = "/root";
    made.query = std::move(query);
    made.location = fs;
    made.control = std::make_shared<vfs::OperationControl>();
    if (with_snapshot) made.snapshot = snapshot;
    std::vector<std::string> names;
    std::mutex mutex;
    // Hits are gathered as they are sent, under a lock because pool workers may make the call;
    // sorting afterwards removes any dependence on the order of arrival.
    auto progress = run_search(searches, std::move(made), pool, [&](const SearchProgress& sent) {
      std::lock_guard lock(mutex);
      for (const SearchHit& hit : sent.hits) names.push_back(hit.file.name);
    });
    EXPECT_TRUE(progress.has_value()) << (progress ? "" : progress.error().message);
    if (answer && progress) *answer = *progress;
    std::sort(names.begin(), names.end());
    return names;
  }

  /// Every hit of one search in `engine` as (path, parent, score), sorted; the snapshot is given to an
  /// index search.
  using Hit = std::tuple<std::string, std::string, std::int32_t>;
  std::vector<Hit> hits(Query query, const std::string& engine, bool fresh = true) {
    query.engine = engine;
    query.limit = kMostHits;
    SearchRequest made;
    made.op_id = "op-" + std::to_string(++searches_run_);
    // Each engine gets a tab of its own, so a scan and an index search do not meet in one tab, nor
    // in the "tab" of hit_names.
    made.tab_id = "tab-" + engine;
    made.root = "/root";
    made.query = std::move(query);
    made.location = fs;
    made.control = std::make_shared<vfs::OperationControl>();
    // A fixed clock keeps any part of the score that depends on age equal between the searches
    // compared.
    made.now_ms = 1'800'000'000'000;
    made.fresh = fresh;
    if (engine == "index") made.snapshot = snapshot;
    std::vector<Hit> found;
    std::mutex mutex;
    auto progress = run_search(searches, std::move(made), pool, [&](const SearchProgress& sent) {
      std::lock_guard lock(mutex);
      for (const SearchHit& hit : sent.hits) found.emplace_back(hit.file.path, hit.parent, hit.score);
    });
    EXPECT_TRUE(progress.has_value()) << (progress ? "" : progress.error().message);
    std::sort(found.begin(), found.end());
    return found;
  }

  std::shared_ptr<vfs_testing::MemFs> fs = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<search_index::Snapshot> snapshot;
  Searches searches;
  runtime::ElasticPool pool;
  int searches_run_ = 0;
};

TEST_F(IndexSearchTest, KeepsTheRulesOfTheWalkAndDropsWhatIsGone) {
  SearchProgress answer;
  // Of the nine entries, six files and three folders, gone.txt drops out because it was deleted,
  // .e.txt and c.txt because of a hidden name on their path, and d.txt because of node_modules.
  EXPECT_EQ(hit_names(Query{.text = "txt"}, true, &answer), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(answer.status, "complete");
  EXPECT_EQ(answer.scanned, snapshot->entries.size());
  EXPECT_EQ(answer.warnings,
            (std::vector<std::string>{"Index snapshot from 1234 ms since epoch; rebuild to include new files"}));

  EXPECT_EQ(hit_names(Query{.text = "txt", .hidden = true, .ignore = {}}),
            (std::vector<std::string>{".e.txt", "a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(hit_names(Query{.text = "txt", .recursive = false}), (std::vector<std::string>{"a.txt"}));
}

TEST_F(IndexSearchTest, ASecondSearchReusesTheRunWithoutTheSnapshot) {
  EXPECT_EQ(hit_names(Query{.text = "a"}), (std::vector<std::string>{"a.txt"}));
  // b.txt was no hit of the first search, so the kept run must hold the snapshot's entries and not
  // merely the earlier hits.
  EXPECT_EQ(hit_names(Query{.text = "b.txt"}, /*with_snapshot=*/false), (std::vector<std::string>{"b.txt"}));
  remove_tab_search(searches, "tab");
  SearchRequest made;
  made.op_id = "late";
  made.tab_id = "tab";
  made.root = "/root";
  made.query = Query{.engine = "index"};
  made.location = fs;
  made.control = std::make_shared<vfs::OperationControl>();
  auto refused = run_search(searches, std::move(made), pool, [](const SearchProgress&) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kNoSnapshot);
}

TEST_F(IndexSearchTest, ARunLargerThanOneTakeOfTheFeedGivesEveryHitOnce) {
  // Workers take a run's entries a share at a time: hits on either side of every share's end are all
  // found, none twice.
  const std::size_t before = snapshot->entries.size();
  std::vector<std::string> expected;
  for (int index = 0; index < 9'000; ++index) {
    const std::string name = "many-" + std::to_string(index);
    // The file goes into the file system as well as the snapshot, since a hit whose file is
    // missing would be dropped as gone.
    fs->put_file("/root/sub/" + name, "x");
    vfs::FileMeta file;
    file.name = name;
    file.path = "/root/sub/" + name;
    snapshot->entries.push_back(search_index::Entry{file, {"sub", name}});
    expected.push_back(name);
  }
  ASSERT_GT(snapshot->entries.size(), before);
  std::sort(expected.begin(), expected.end());
  Query query{.text = "many-"};
  query.limit = kMostHits;
  EXPECT_EQ(hit_names(query), expected);
}

/// A snapshot of a tree of mixed names, cases and accents, hidden entries and ignored folders.
class IndexAgainstWalkTest : public IndexSearchTest {
 protected:
  // Replaces the base setup without calling it, so gone.txt and the rest of the base tree are
  // absent and the snapshot has no stale entry.
  void SetUp() override {
    for (const char* file : {"/root/Café.txt", "/root/cafe-notes.md", "/root/CAFE.MD", "/root/docs/caféine.md",
                             "/root/docs/deep/Cafe Menu.txt", "/root/docs/deep/menu.md", "/root/.cafe-hidden.md",
                             "/root/.secret/cafe.md", "/root/.secret/inner/menu.txt", "/root/node_modules/cafe.js",
                             "/root/build/cafe.o", "/root/docs/node_modules/cafe.md", "/root/naïve/cafe.txt"}) {
      fs->put_file(file, "x");
    }
    snapshot = std::make_shared<search_index::Snapshot>();
    snapshot->root = "local:///root";
    snapshot->created = 1234;
    add_entries("/root", {});
  }
};

TEST_F(IndexAgainstWalkTest, AnIndexSearchFindsWhatAWalkFinds) {
  struct Case {
    const char* what;
    Query query;
  };
  const std::vector<Case> cases = {
      {"contains, accents and case folded", Query{.text = "cafe"}},
      {"contains, two words", Query{.text = "cafe md"}},
      {"contains, accented text", Query{.text = "CAFÉ"}},
      {"case sensitive", Query{.text = "Caf", .case_sensitive = true}},
      {"glob", Query{.text = "*.md", .mode = "glob"}},
      {"glob, case sensitive", Query{.text = "*.MD", .mode = "glob", .case_sensitive = true}},
      {"regex", Query{.text = "^caf.*\\.(md|txt)$", .mode = "regex"}},
      {"hidden shown", Query{.text = "cafe", .hidden = true}},
      {"nothing ignored", Query{.text = "cafe", .ignore = {}}},
      {"own ignore set", Query{.text = "cafe", .hidden = true, .ignore = {"deep", "*.o"}}},
      {"not recursive", Query{.text = "", .recursive = false}},
      {"every entry", Query{.text = ""}},
      {"files only", Query{.text = "e", .kind = "files"}},
      {"folders only", Query{.text = "", .hidden = true, .kind = "folders"}},
  };
  for (const Case& one : cases) {
    const std::vector<Hit> walked = hits(one.query, "scan");
    // Without this check, two empty lists would compare equal and the case would prove nothing.
    EXPECT_FALSE(walked.empty()) << one.what;
    EXPECT_EQ(hits(one.query, "index"), walked) << one.what;
    // A search that reuses the index run, and a fresh run over the same snapshot, which reuses what the
    // runs before it worked out from the snapshot, find the same.
    EXPECT_EQ(hits(one.query, "index", /*fresh=*/false), walked) << one.what << ", run reused";
    EXPECT_EQ(hits(one.query, "index"), walked) << one.what << ", run made again";
  }
}

TEST_F(IndexSearchTest, ASnapshotReadAnewIsSearchedAsItIsNotAsTheOneBefore) {
  // The first snapshot is kept by the indexes while the second replaces its file: a search over the new
  // one must not answer from what was worked out for the old one (names, folders, verdicts).
  const auto folder = std::filesystem::temp_directory_path() / ("plovik-index-tables-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  search_index::Indexes indexes(folder.string());
  const std::string file = search_index::snapshot_path(folder.string(), snapshot->root);
  ASSERT_TRUE(search_index::write_snapshot(file, *snapshot).has_value());
  auto first = indexes.load(snapshot->root);
  ASSERT_TRUE(first.has_value());
  // The fixture's pointer is to a non-const snapshot, hence the cast; the loaded object is only
  // read, and the changes below go to a copy.
  snapshot = std::const_pointer_cast<search_index::Snapshot>(*first);
  EXPECT_EQ(hit_names(Query{.text = "txt"}), (std::vector<std::string>{"a.txt", "b.txt"}));

  // The rebuilt snapshot: "a.txt" moved into a hidden folder, "b.txt" renamed; the same count of entries.
  search_index::Snapshot rebuilt = *snapshot;
  // The files at the old paths are not deleted, so for "txt" an answer drawn from the first
  // snapshot would show /root/a.txt or /root/sub/b.txt and fail the comparison, instead of losing
  // them as gone.
  for (search_index::Entry& entry : rebuilt.entries) {
    if (entry.file.name == "a.txt") {
      entry.file.path = "/root/.hidden/a.txt";
      entry.parts = {".hidden", "a.txt"};
      fs->put_file("/root/.hidden/a.txt", "x");
    } else if (entry.file.name == "b.txt") {
      entry.file.name = "b2.txt";
      entry.file.path = "/root/sub/b2.txt";
      entry.parts = {"sub", "b2.txt"};
      fs->put_file("/root/sub/b2.txt", "x");
    }
  }
  ASSERT_TRUE(search_index::write_snapshot(file, rebuilt).has_value());
  auto second = indexes.load(snapshot->root);
  ASSERT_TRUE(second.has_value());
  ASSERT_NE(second->get(), first->get());
  snapshot = std::const_pointer_cast<search_index::Snapshot>(*second);
  // "txt" now finds b2.txt alone, since a.txt moved under .hidden, and "b2" exists only as a new
  // name.
  for (const char* text : {"txt", "b2"}) {
    std::vector<std::string> paths;
    for (const Hit& hit : hits(Query{.text = text}, "index")) paths.push_back(std::get<0>(hit));
    EXPECT_EQ(paths, (std::vector<std::string>{"/root/sub/b2.txt"})) << text;
  }
  // Only snapshots still held elsewhere keep their tables: the old one goes with its run.
  remove_tab_search(searches, "tab");
  first->reset();
  // The searches made by hits ran in "tab-index", whose run over the second snapshot is still
  // kept; that accounts for the one left.
  EXPECT_EQ(searches.index_tables.size(), 1u);
  std::filesystem::remove_all(folder);
}

TEST(SnapshotTablesCacheTest, KeepsTheTablesOfAsManySnapshotsAsTheIndexesKeepRead) {
  // Searches in two tabs over the two snapshots the indexes keep find the tables made for each.
  SnapshotTablesCache cache;
  std::vector<std::shared_ptr<const search_index::Snapshot>> held;
  // Holding every set of tables keeps its address from being reused, so comparing pointers tells a
  // kept set from a rebuilt one.
  std::vector<std::shared_ptr<SnapshotTables>> made;
  // The bound is inclusive, so one snapshot more than the cache keeps is added. All of them stay
  // alive in held, so only the count can push one out.
  for (std::size_t index = 0; index <= SnapshotTablesCache::kKept; ++index) {
    held.push_back(std::make_shared<const search_index::Snapshot>());
    made.push_back(cache.tables(held.back()));
  }
  EXPECT_EQ(cache.size(), SnapshotTablesCache::kKept);
  // The survivors are asked for first, since asking for held[0] makes new tables and could push
  // one of them out.
  for (std::size_t index = 1; index <= SnapshotTablesCache::kKept; ++index) {
    EXPECT_EQ(cache.tables(held[index]), made[index]) << index;
  }
  // The one used longest ago was let go.
  EXPECT_NE(cache.tables(held[0]), made[0]);
}

}  // namespace
}  // namespace search
