/*
 * Runs searches with run_search over an in-memory tree and checks the events sent on the way, the
 * final answer and the state left behind. Hits reach a test through the Events sink, while the
 * shared Searches object keeps runs and results that later searches of the same tab can use. Two
 * controls replace real timing: a gate that holds the walk at a chosen folder, and a clock that
 * moves only when a test advances it. Tests with a held walk run the search on another thread,
 * wait for a known hit reference, and only then cancel or open the gate.
 */
#include "search/stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "support/waiting.h"
#include "vfs_testing/mem_fs.h"

namespace search {
namespace {

using namespace std::chrono_literals;

/// A location over an in-memory tree whose walk listing of one folder waits at a gate, which counts the
/// listings of the root, and whose limits can be replaced.
class GatedFs final : public vfs_testing::MemoryBackedFs {
 public:
  std::string gated_folder;
  std::string counted_folder = "/root";
  std::optional<vfs::LocationLimits> limits_override;

  ~GatedFs() override { open_gate(); }

  // The gate opens once and stays open, so a second call changes nothing. The flag is set under
  // the mutex so that a walk between testing it and going to sleep cannot miss the notification.
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  int root_listings() const {
    std::lock_guard lock(mutex_);
    return root_listings_;
  }
  // An override replaces the limits of every path, not just those of the root.
  vfs::LocationLimits limits(const std::string& path) const override {
    return limits_override ? *limits_override : MemoryBackedFs::limits(path);
  }

 protected:
  // Only walk listings are counted or held; other operations are admitted at once. The count is
  // taken before the wait, and the wait releases the mutex, so root_listings() and open_gate()
  // still work while a walk is held.
  base::Status admit(std::string_view operation, const std::string& path) const override {
    if (operation != "list_dir_for_walk") return {};
    std::unique_lock lock(mutex_);
    if (path == counted_folder) ++root_listings_;
    if (path == gated_folder) changed_.wait(lock, [this] { return open_; });
    return {};
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int root_listings_ = 0;
  bool open_ = false;
};

/// Every event of one search, in order.
struct Events {
  std::mutex mutex;
  std::vector<SearchProgress> sent;

  // The callback keeps a pointer to this object, so the Events must outlive the search it was
  // given to. The lock is needed because a test may read the list on a different thread from the
  // one that sends.
  EmitProgress sink() {
    return [this](const SearchProgress& progress) {
      std::lock_guard lock(mutex);
      sent.push_back(progress);
    };
  }
  // Events without hits are left out, so the result has one size for each batch actually
  // delivered.
  std::vector<std::size_t> batch_sizes() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> sizes;
    for (const SearchProgress& progress : sent) {
      if (!progress.hits.empty()) sizes.push_back(progress.hits.size());
    }
    return sizes;
  }
  // The lock is taken inside batch_sizes(). The mutex is not recursive, so call this before
  // locking it, as the tests do.
  std::size_t hit_count() {
    const auto sizes = batch_sizes();
    return std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
  }
};

class SearchStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { fs->memory->put_folder("/root"); }
  // A walk held at the gate must end before the pool goes.
  void TearDown() override { fs->open_gate(); }

  void add_files(std::size_t count, const std::string& prefix = "match") {
    for (std::size_t index = 0; index < count; ++index) {
      fs->memory->put_file("/root/" + prefix + std::to_string(index) + ".txt", "x");
    }
  }

  // The control is new for each request. A test that wants to cancel must copy it before the
  // request is moved into the search.
  SearchRequest request(std::string op_id, Query query = {}, std::string tab = "tab-1") {
    SearchRequest made;
    made.op_id = std::move(op_id);
    made.tab_id = std::move(tab);
    made.root = "/root";
    made.query = std::move(query);
    made.location = fs;
    made.control = std::make_shared<vfs::OperationControl>();
    made.now_ms = 0;
    return made;
  }

  // Returns when the search has ended. A refused search is recorded as a test failure and gives an
  // empty progress, so the caller's later checks still run instead of reading a missing value.
  SearchProgress search(SearchRequest made, Events& events) {
    auto progress = run_search(searches, std::move(made), pool, events.sink());
    EXPECT_TRUE(progress.has_value()) << (progress ? "" : progress.error().message);
    return progress ? *progress : SearchProgress{};
  }

  // The clock read by `searches` through its lambda. Members are destroyed in reverse order, so
  // the pool goes first, while the searches, the file system and this clock still exist.
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<GatedFs> fs = std::make_shared<GatedFs>();
  Searches searches{[this] { return now; }};
  runtime::ElasticPool pool;
};

TEST_F(SearchStreamTest, HitsGoOutInBatchesOfSixtyFourAndTheAnswerHasNone) {
  add_files(130);
  fs->memory->put_file("/root/other.txt", "x");
  Events events;
  const SearchProgress answer = search(request("op", Query{.text = "match"}), events);

  // Full batches leave at once; a tick may send a smaller one when the pipeline falls behind the ticker.
  const std::vector<std::size_t> sizes = events.batch_sizes();
  // 130 hits would fill two batches of 64 and leave 2 over, but only the total and the upper bound
  // are fixed, since a tick can split a batch.
  EXPECT_EQ(events.hit_count(), 130u);
  for (std::size_t size : sizes) EXPECT_LE(size, 64u);
  EXPECT_EQ(answer.status, "complete");
  EXPECT_TRUE(answer.hits.empty());
  // The 130 matching files and other.txt are counted; the root folder itself is not.
  EXPECT_EQ(answer.scanned, 131u);
  EXPECT_TRUE(answer.walk_done);
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(events.sent.back().status, "complete");
  EXPECT_EQ(events.sent.back().scanned, 131u);
}

TEST_F(SearchStreamTest, TheLimitEndsTheSearchWithItsLastHit) {
  add_files(130);
  struct LimitCase {
    std::uint64_t limit;
    std::size_t hits;
    std::string status;
  };
  // A limit of 0 acts as 1. With 130 matches and a limit of 130 the status is still
  // "result_limit", because reaching the limit ends the search even when nothing more would have
  // matched.
  for (const LimitCase& c : std::vector<LimitCase>{{1, 1, "result_limit"}, {0, 1, "result_limit"},
                                                   {130, 130, "result_limit"}, {50'000, 130, "complete"}}) {
    Events events;
    const SearchProgress answer =
        search(request("op-" + std::to_string(c.limit), Query{.text = "match", .limit = c.limit}), events);
    EXPECT_EQ(events.hit_count(), c.hits) << c.limit;
    EXPECT_EQ(answer.status, c.status) << c.limit;
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.sent.back().status, c.status);
  }
}

TEST_F(SearchStreamTest, NoMoreThanTenThousandHitsAreDelivered) {
  // Three files more than the cap, with a requested limit far above it, so the cap and not the
  // request or the tree decides where the search stops.
  add_files(10'003);
  Events events;
  const SearchProgress answer = search(request("op", Query{.text = "match", .limit = 50'000}), events);
  EXPECT_EQ(events.hit_count(), 10'000u);
  EXPECT_EQ(answer.status, "result_limit");
}

TEST_F(SearchStreamTest, ACancelEndsTheSearchAndTheLastEventCarriesThePendingHits) {
  add_files(3);
  fs->memory->put_folder("/root/sub");
  fs->gated_folder = "/root/sub";
  SearchRequest made = request("op", Query{.text = "match"});
  const auto control = made.control;
  Events events;
  auto running = std::async(std::launch::async, [&] { return search(std::move(made), events); });
  // Indexes start at 0, so "/2" is the third hit. Once it can be found, all three files have
  // matched while the walk is still held at the sub folder, which makes the cancel land in an
  // unfinished walk.
  ASSERT_TRUE(testing_support::eventually([&] { return searches.results->find("tab-1", "@search/op/2").has_value(); }));
  control->cancel();
  // The gate is still closed here, so the search has to return without waiting for its walk.
  const SearchProgress answer = running.get();

  EXPECT_EQ(answer.status, "cancelled");
  EXPECT_EQ(events.hit_count(), 3u);
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(events.sent.back().status, "cancelled");
  EXPECT_FALSE(events.sent.back().walk_done);
}

TEST_F(SearchStreamTest, ReferencesNameHitsUntilTheNextSearchOfTheTab) {
  add_files(3);
  Events first;
  search(request("first", Query{.text = "match"}), first);
  {
    std::lock_guard lock(first.mutex);
    std::vector<std::string> references;
    for (const SearchProgress& progress : first.sent) {
      for (const SearchHit& hit : progress.hits) references.push_back(hit.reference);
    }
    // A reference is the operation id and the hit's position in delivery order, counted from 0.
    // Which file gets which position is not checked; below, only the name's prefix is.
    EXPECT_EQ(references, (std::vector<std::string>{"@search/first/0", "@search/first/1", "@search/first/2"}));
  }
  const auto third = searches.results->find("tab-1", "@search/first/2");
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->name.starts_with("match"));

  // A search that fails its checks leaves the results; one that passes them replaces them.
  Events failed;
  EXPECT_FALSE(run_search(searches, request("bad", Query{.kind = "Files"}), pool, failed.sink()).has_value());
  EXPECT_TRUE(searches.results->find("tab-1", "@search/first/2").has_value());
  Events second;
  // No file matches this text, yet the search passes its checks and so replaces the earlier
  // results with an empty set.
  search(request("second", Query{.text = "nothing"}), second);
  EXPECT_FALSE(searches.results->find("tab-1", "@search/first/2").has_value());
}

TEST_F(SearchStreamTest, ChecksFailInTheirOrderWithTheirMessages) {
  Events events;
  const auto failure = [&](Query query) {
    auto answer = run_search(searches, request("op", std::move(query)), pool, events.sink());
    return answer ? std::string("no failure") : answer.error().message;
  };
  // This query breaks two rules, and so does the next. The message shows which check comes first:
  // entry type before engine, then engine before matching mode.
  EXPECT_EQ(failure(Query{.engine = "other", .kind = "Files"}), "unknown entry type");
  EXPECT_EQ(failure(Query{.engine = "other", .mode = "x"}), "Unknown search engine");
  EXPECT_EQ(failure(Query{.mode = "x"}), "unknown matching mode");
  EXPECT_EQ(failure(Query{.text = "(", .mode = "regex"}), "missing ): (");
  EXPECT_EQ(failure(Query{.ignore = {std::string(4097, 'a')}}), "search pattern is too long");
  EXPECT_EQ(failure(Query{.content = "a\nb"}), "the text to find inside files cannot hold a line break");
  EXPECT_EQ(failure(Query{.engine = "index"}), "Build a snapshot index for this folder first");
  std::lock_guard lock(events.mutex);
  // A refused search reports only through its return value; the sink receives nothing.
  EXPECT_TRUE(events.sent.empty());
}

TEST_F(SearchStreamTest, StoppingAndClosingTakeRunsAndResultsAway) {
  add_files(2);
  Events events;
  search(request("op", Query{.text = "match"}), events);
  search(request("op2", Query{.text = "match"}, "tab-2"), events);
  // The default query gives the same key as the searches above, because the text is not part of a
  // run's key.
  const RunKey key = run_key("/root", Query{});
  ASSERT_NE(searches.runs.find_reusable("tab-1", key), nullptr);

  remove_tab_search(searches, "tab-1");  // stop_search
  EXPECT_EQ(searches.runs.find_reusable("tab-1", key), nullptr);
  EXPECT_TRUE(searches.results->find("tab-1", "@search/op/0").has_value());

  forget_tab_results(searches, "tab-1");  // close_tab, with the stop above
  EXPECT_FALSE(searches.results->find("tab-1", "@search/op/0").has_value());

  // Runs are held per tab: taking away those of the first tab left this one reusable.
  ASSERT_NE(searches.runs.find_reusable("tab-2", key), nullptr);
  forget_all_searches(searches);  // switch_workspace
  EXPECT_EQ(searches.runs.find_reusable("tab-2", key), nullptr);
  EXPECT_FALSE(searches.results->find("tab-2", "@search/op2/0").has_value());
}

TEST_F(SearchStreamTest, AFinishedRunIsReusedWithinItsPeriodAndFreshWalksAgain) {
  add_files(2);
  fs->limits_override = vfs::LocationLimits{16, 8, 256ull << 20, ~0ull, 15, 0};
  Events events;
  search(request("a", Query{.text = "match"}), events);
  EXPECT_EQ(fs->root_listings(), 1);

  // At 10 s the finished run serves a search with a different text, so the root is not listed
  // again.
  now += 10s;
  EXPECT_EQ(search(request("b", Query{.text = "0"}), events).status, "complete");
  EXPECT_EQ(fs->root_listings(), 1);

  // The run was last used 10 s ago but its walk ended 20 s ago. The new listing shows that reuse
  // does not extend the period.
  now += 10s;  // 20 s after the walk finished
  search(request("c", Query{.text = "1"}), events);
  EXPECT_EQ(fs->root_listings(), 2);

  SearchRequest fresh = request("d", Query{.text = "1"});
  fresh.fresh = true;
  // Taken before the fresh search, because afterwards the lookup could no longer be relied on to
  // give the replaced run. The clock has not moved since that run's walk, so only the `fresh` flag
  // can cause the third listing.
  auto old_run = searches.runs.find_reusable("tab-1", run_key("/root", Query{}));
  ASSERT_NE(old_run, nullptr);
  search(std::move(fresh), events);
  EXPECT_EQ(fs->root_listings(), 3);
  EXPECT_TRUE(old_run->is_stale());
}

TEST_F(SearchStreamTest, ASecondSearchFollowsARunStillBeingWalked) {
  add_files(2);
  fs->memory->put_file("/root/sub/match-late.txt", "x");
  fs->gated_folder = "/root/sub";
  Events first;
  SearchRequest made = request("a", Query{.text = "match"});
  const auto control = made.control;
  auto running = std::async(std::launch::async, [&] { return search(std::move(made), first); });
  ASSERT_TRUE(testing_support::eventually([&] { return searches.results->find("tab-1", "@search/a/1").has_value(); }));
  // Cancelling ends the first search but not the run, whose walk stays held at the gate for the
  // next search to follow.
  control->cancel();
  running.get();

  Events second;
  auto following = std::async(std::launch::async, [&] { return search(request("b", Query{.text = "match"}), second); });
  // The second search already has both root files while the gate is closed, so they come from
  // entries the first walk had gathered. Opening the gate adds match-late.txt as the third hit.
  ASSERT_TRUE(testing_support::eventually([&] { return searches.results->find("tab-1", "@search/b/1").has_value(); }));
  fs->open_gate();
  EXPECT_EQ(following.get().status, "complete");
  EXPECT_EQ(second.hit_count(), 3u);
  EXPECT_EQ(fs->root_listings(), 1);
}

TEST(RunKeyTest, OnlyTheFieldsThatShapeTheEntriesGiveANewRun) {
  const Query base;
  struct KeyCase {
    std::string change;
    Query query;
    // True when the changed field only filters entries already walked, so an existing run can
    // serve the query.
    bool same;
  };
  const std::vector<KeyCase> cases{
      {"hidden", Query{.hidden = true}, false},
      {"recursive", Query{.recursive = false}, false},
      {"case_sensitive", Query{.case_sensitive = true}, false},
      {"host_tools", Query{.host_tools = false}, false},
      {"engine", Query{.engine = "index"}, false},
      {"ignore", Query{.ignore = {".git"}}, false},
      {"text", Query{.text = "x"}, true},
      {"mode", Query{.mode = "glob"}, true},
      {"kind", Query{.kind = "files"}, true},
      {"sizes", Query{.min_size = 1, .max_size = 2}, true},
      {"dates", Query{.after = 1, .before = 2}, true},
      {"extensions", Query{.extensions = {"pdf"}}, true},
      {"content", Query{.content = "x"}, true},
      {"limit", Query{.limit = 3}, true},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(run_key("/r", base) == run_key("/r", c.query), c.same) << c.change;
  }
  // The root is part of the key, so equal queries on two folders never share a run.
  EXPECT_FALSE(run_key("/r", base) == run_key("/s", base));
}

}  // namespace
}  // namespace search
