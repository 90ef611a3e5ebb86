#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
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
    ASSERT_TRUE(fs->delete_entry("/root/gone.txt", vfs::FolderDelete::only_if_empty).has_value());
  }

  void add_entries(const std::string& folder, const std::vector<std::string>& parts) {
    auto listed = fs->list_dir(folder);
    ASSERT_TRUE(listed.has_value());
    for (vfs::FileMeta& entry : *listed) {
      std::vector<std::string> own = parts;
      own.push_back(entry.name);
      const std::string path = entry.path;
      const bool is_dir = entry.is_dir;
      snapshot->entries.push_back(search_index::Entry{std::move(entry), own});
      if (is_dir) add_entries(path, own);
    }
  }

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
    auto progress = run_search(searches, std::move(made), pool, [&](const SearchProgress& sent) {
      std::lock_guard lock(mutex);
      for (const SearchHit& hit : sent.hits) names.push_back(hit.file.name);
    });
    EXPECT_TRUE(progress.has_value()) << (progress ? "" : progress.error().message);
    if (answer && progress) *answer = *progress;
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<vfs_testing::MemFs> fs = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<search_index::Snapshot> snapshot;
  Searches searches;
  runtime::ElasticPool pool;
  int searches_run_ = 0;
};

TEST_F(IndexSearchTest, KeepsTheRulesOfTheWalkAndDropsWhatIsGone) {
  SearchProgress answer;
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

}  // namespace
}  // namespace search
