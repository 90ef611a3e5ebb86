/*
 * Runs scan_walk against fake locations and checks what it hands to the search: candidates, a
 * scanned count, warnings and a final status. RecordingShared collects those calls, while ScanFs
 * serves listings, link reads and host results over an in-memory tree; the fixture's run joins the
 * two for one scan. A scan lists folders itself, or relays the items of remote_find when
 * host_tools is set and the host search works. The fields of ScanFs have to be set before the scan
 * starts, and the recorded results are read after scan_walk has returned.
 */
#include "search/scan_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/waiting.h"
#include "vfs_testing/mem_fs.h"
#include "vfs_testing/self_listing_fs.h"

namespace search {
namespace {

using namespace std::chrono_literals;

/// The search's side of the exchange, recording everything the producer hands over.
class RecordingShared final : public ScanShared {
 public:
  explicit RecordingShared(ScanOptions options) : options_(std::move(options)) {}

  const ScanOptions& options() const override { return options_; }
  bool is_stopped() const override { return stopped.load(); }
  // The count is separate from the number of candidates because filtered entries count as scanned
  // too: the fixture's tree gives 9 scanned for 8 candidates.
  void add_batch(std::vector<ScanCandidate> candidates, std::uint64_t count) override {
    std::lock_guard lock(mutex);
    batches.push_back(std::move(candidates));
    scanned += count;
  }
  // Each call counts as one unreadable folder, but only the first ten texts are kept, so
  // unreadable can exceed the number of warnings.
  void warn(std::string text) override {
    std::lock_guard lock(mutex);
    ++unreadable;
    if (warnings.size() < 10) warnings.push_back(std::move(text));
  }
  // Leaves unreadable alone, which lets a test tell a general warning from one about a folder that
  // could not be read.
  void add_warnings(std::vector<std::string> texts) override {
    std::lock_guard lock(mutex);
    warnings.insert(warnings.end(), texts.begin(), texts.end());
  }
  void set_listed_on_host() override { on_host = true; }
  // Counts the calls instead of setting a flag, so that a second finish shows up in a test. The
  // text is copied, as a string_view does not keep its characters alive.
  void finish(std::string_view finished) override {
    std::lock_guard lock(mutex);
    ++finishes;
    status = std::string(finished);
  }

  // Flattens the batches in the order they were handed in, so the result also shows the order of
  // the walk.
  std::vector<std::string> candidate_paths() {
    std::lock_guard lock(mutex);
    std::vector<std::string> paths;
    for (const auto& batch : batches) {
      for (const ScanCandidate& candidate : batch) paths.push_back(candidate.file.path);
    }
    return paths;
  }

  // The two flags are atomic because they are read and written without the mutex, stopped even by
  // the test's thread while a scan runs.
  std::atomic<bool> stopped{false};
  std::atomic<bool> on_host{false};
  std::mutex mutex;
  std::vector<std::vector<ScanCandidate>> batches;
  std::vector<std::string> warnings;
  std::uint64_t scanned = 0;
  std::uint64_t unreadable = 0;
  int finishes = 0;
  std::string status;

 private:
  ScanOptions options_;
};

/// A stream over fixed host results.
class HostStream final : public vfs::ItemStream<vfs::HostSearchItem> {
 public:
  explicit HostStream(std::vector<vfs::HostSearchItem> items) : items_(std::move(items)) {}
  std::optional<vfs::HostSearchItem> next() override {
    if (index_ == items_.size()) return std::nullopt;
    return items_[index_++];
  }

 private:
  std::vector<vfs::HostSearchItem> items_;
  std::size_t index_ = 0;
};

/// A location over an in-memory tree whose walk listings can be replaced, held at a gate, skipped in walks,
/// and which may answer a host search.
class ScanFs final : public vfs_testing::MemoryBackedFs {
 public:
  std::function<base::Result<std::vector<vfs::FileMeta>>(const std::string&)> lister;
  std::set<std::string> skipped;
  std::string gated_folder;
  std::optional<std::vector<vfs::HostSearchItem>> host_results;

  ~ScanFs() override { open_gate(); }

  // The flag is set under the mutex so that a listing about to wait cannot miss the wake-up.
  // Nothing closes the gate again, so later listings pass straight through.
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_open_ = true;
    }
    changed_.notify_all();
  }
  // Returns at once if the listing has already reached the gate, and false if none does within ten
  // seconds.
  bool wait_until_gated() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return gated_; });
  }
  std::vector<std::string> listed() {
    std::lock_guard lock(mutex_);
    return listed_;
  }

  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& path) override {
    {
      std::unique_lock lock(mutex_);
      // Recorded before the gate, so listed() also names a folder whose listing still hangs.
      listed_.push_back(path);
      if (path == gated_folder) {
        gated_ = true;
        changed_.notify_all();
        // Waiting releases the mutex, without which open_gate and listed() would block. Both kinds
        // of waiter share changed_, so each checks its own flag after a wake-up.
        changed_.wait(lock, [this] { return gate_open_; });
      }
    }
    // Runs after the lock is released, so several listings can be answered at the same time.
    return lister ? lister(path) : memory->list_dir_for_walk(path);
  }
  bool skip_in_walks(const std::string& path) const override { return skipped.contains(path); }
  vfs::HostSearchStream remote_find(const std::string& root, const vfs::HostSearchOptions& options) override {
    host_root = root;
    host_options = options;
    // A null stream says that this location has no host search; the scan then walks the folders
    // itself.
    if (!host_results) return nullptr;
    // The stream gets a copy, so the results stay in place for another scan.
    return std::make_unique<HostStream>(*host_results);
  }
  std::string host_root;
  vfs::HostSearchOptions host_options;

  /// Paths whose stat throws instead of answering.
  std::set<std::string> throwing_stats;

  /// Follows a link to what it points to, as a server's stat does.
  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    if (throwing_stats.contains(path)) throw std::runtime_error("the session broke while reading " + path);
    auto meta = memory->stat(path);
    // Failures and plain entries go back as they are. For a link one step is followed: /r/link
    // gives the entry of /target, path included, while /r/dangling fails because /gone does not
    // exist.
    if (!meta || !meta->is_symlink) return meta;
    auto target = memory->read_link(path);
    if (!target) return base::fail(target.error());
    return memory->stat(*target);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gate_open_ = false;
  bool gated_ = false;
  std::vector<std::string> listed_;
};

vfs::FileMeta file(const std::string& path, bool is_dir = false) {
  vfs::FileMeta meta;
  meta.path = path;
  // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path becomes the
  // name.
  meta.name = path.substr(path.rfind('/') + 1);
  meta.is_dir = is_dir;
  meta.hidden = meta.name.starts_with('.');
  return meta;
}

// GoogleTest builds a new fixture for each test, so changes to the tree, the gate or the listed
// paths do not reach the next one.
class ScanWalkTest : public ::testing::Test {
 protected:
  ScanWalkTest() {
    // The folders come into being with their files. That makes ten entries below /r: four directly
    // in it, two in sub and one each in .hidden, node_modules, pkg and deeper.
    fs->memory->put_file("/r/a.txt", "x");
    fs->memory->put_file("/r/.hidden/inside.txt", "x");
    fs->memory->put_file("/r/node_modules/pkg/index.js", "x");
    fs->memory->put_file("/r/sub/b.txt", "x");
    fs->memory->put_file("/r/sub/deeper/c.txt", "x");
  }

  std::shared_ptr<RecordingShared> run(ScanOptions options, std::size_t concurrency = 1,
                                       std::vector<std::string> ignore = {}) {
    options.root = options.root.empty() ? "/r" : options.root;
    // The patterns go in twice: as text in the options, which a host search receives, and compiled
    // in the matchers.
    options.ignore = ignore;
    IgnoreMatchers matchers;
    for (const std::string& pattern : ignore) matchers.patterns.push_back(std::make_shared<re2::RE2>(pattern));
    auto shared = std::make_shared<RecordingShared>(options);
    // Blocks until the scan has ended, so callers can check the results without waiting.
    scan_walk(matchers, shared, fs, concurrency, pool);
    return shared;
  }

  runtime::ElasticPool pool;
  std::shared_ptr<ScanFs> fs = std::make_shared<ScanFs>();
};

TEST_F(ScanWalkTest, WalksBreadthFirstWithParentsAndDepths) {
  auto shared = run(ScanOptions{});
  EXPECT_EQ(shared->status, "complete");
  EXPECT_EQ(shared->finishes, 1);
  // The whole level of /r comes first, then the contents of node_modules and sub, then those of
  // pkg and deeper.
  EXPECT_EQ(shared->candidate_paths(), (std::vector<std::string>{"/r/a.txt", "/r/node_modules", "/r/sub",
                                                                 "/r/node_modules/pkg", "/r/sub/b.txt",
                                                                 "/r/sub/deeper", "/r/node_modules/pkg/index.js",
                                                                 "/r/sub/deeper/c.txt"}));
  const ScanCandidate& first = shared->batches[0][0];
  EXPECT_EQ(first.parent, "/r");
  // Depth counts from 0 for entries directly in the root, so c.txt in /r/sub/deeper has depth 2.
  EXPECT_EQ(first.depth, 0u);
  EXPECT_EQ(shared->batches.back().back().parent, "/r/sub/deeper");
  EXPECT_EQ(shared->batches.back().back().depth, 2u);
  EXPECT_EQ(shared->scanned, 9u);  // the hidden folder counts as scanned, and is not entered
  EXPECT_FALSE(shared->on_host);
}

TEST_F(ScanWalkTest, FiltersDecideWhatIsACandidateAndWhatIsEntered) {
  ScanOptions flat;
  flat.recursive = false;
  auto shared = run(flat);
  EXPECT_EQ(shared->candidate_paths(), (std::vector<std::string>{"/r/a.txt", "/r/node_modules", "/r/sub"}));
  // Has to be checked before the second run, since the listed paths add up over all runs on the
  // same fs.
  EXPECT_EQ(fs->listed(), std::vector<std::string>{"/r"});

  ScanOptions options;
  options.hidden = true;
  fs->skipped = {"/r/sub"};
  // The two ways to keep out of a folder differ: an ignored node_modules is no candidate at all,
  // while the skipped /r/sub stays a candidate and only its contents are left out.
  shared = run(options, 4, {"^node_mod"});
  std::vector<std::string> paths = shared->candidate_paths();
  // Sorted so that the check does not depend on the order in which four concurrent listings
  // finish.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/.hidden", "/r/.hidden/inside.txt", "/r/a.txt", "/r/sub"}));
  EXPECT_EQ(shared->scanned, 5u);  // the root's four entries and the hidden folder's one
}

TEST_F(ScanWalkTest, AnUnreadableFolderIsAWarningAndTheWalkFinishes) {
  fs->lister = [this](const std::string& path) -> base::Result<std::vector<vfs::FileMeta>> {
    if (path == "/r/sub") return base::fail(base::ErrorKind::permission, "permission denied");
    return fs->memory->list_dir(path);
  };
  auto shared = run(ScanOptions{});
  EXPECT_EQ(shared->status, "complete");
  EXPECT_EQ(shared->warnings, std::vector<std::string>{"/r/sub: permission denied"});
  // One warning counted here means the failure came through warn, exactly once.
  EXPECT_EQ(shared->unreadable, 1u);
}

TEST_F(ScanWalkTest, StopsAfterTheBatchThatCrossesTheScanLimit) {
  // The root holds 300 folders of 1,000 files each.
  fs->lister = [](const std::string& path) -> base::Result<std::vector<vfs::FileMeta>> {
    std::vector<vfs::FileMeta> entries;
    if (path == "/big") {
      for (int i = 0; i < 300; ++i) entries.push_back(file("/big/d" + std::to_string(i), true));
    } else {
      for (int i = 0; i < 1000; ++i) entries.push_back(file(path + "/f" + std::to_string(i)));
    }
    return entries;
  };
  ScanOptions options;
  options.root = "/big";
  auto shared = run(options, 8);
  EXPECT_EQ(shared->status, "scan_limit");
  // After 199 folders the count is 300 + 199'000 = 199'300 and the walk goes on; the next 1'000
  // files bring it to 200'300.
  EXPECT_EQ(shared->scanned, 200'300u);  // the root's 300, then 200 folders: the 200th crosses
  std::size_t handed_in = 0;
  for (const auto& batch : shared->batches) handed_in += batch.size();
  // No entry here is filtered, so candidates and scanned count agree. With eight listings at a
  // time, others may be under way at the stop, and their results must not be handed in.
  EXPECT_EQ(handed_in, 200'300u);  // nothing listed after the 200th folder
}

TEST_F(ScanWalkTest, AFolderThatListsItselfEndsTheSearchAtTheLimitWithTheReason) {
  for (const bool identities : {true, false}) {
    SCOPED_TRACE(identities ? "with identities" : "without identities");
    auto loop = std::make_shared<vfs_testing::SelfListingFs>(identities);
    auto shared = std::make_shared<RecordingShared>(ScanOptions{vfs_testing::SelfListingFs::kLoop});
    scan_walk({}, shared, loop, 4, pool);
    EXPECT_EQ(shared->status, "scan_limit");
    EXPECT_EQ(shared->finishes, 1);
    ASSERT_EQ(shared->warnings.size(), 1u);
    EXPECT_THAT(shared->warnings.front(), ::testing::StartsWith("Stopped at /loop/sub"));
    EXPECT_EQ(shared->unreadable, 0u) << "no folder was unreadable";
    // Every folder listed was handed in, the one not entered too.
    EXPECT_EQ(shared->scanned, loop->listings());
  }
}

TEST_F(ScanWalkTest, TheStopFlagEndsTheWalkWhileAListingHangs) {
  fs->gated_folder = "/r/sub";
  // Built here rather than by run, which gives the object back only after the scan, too late to
  // set the stop flag.
  auto shared = std::make_shared<RecordingShared>(ScanOptions{"/r"});
  auto walking = std::async(std::launch::async, [&] { scan_walk({}, shared, fs, 1, pool); });
  // Makes sure the flag is set while the listing hangs, not before the walk has reached it.
  ASSERT_TRUE(fs->wait_until_gated());
  shared->stopped = true;
  // The gate is still closed, so the walk can only be ready if it does not wait for the hanging
  // listing.
  ASSERT_EQ(walking.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(shared->status, "cancelled");
  EXPECT_EQ(shared->finishes, 1);
  // Lets the listing left behind return, so that its thread does not wait on the gate for good.
  fs->open_gate();
}

TEST_F(ScanWalkTest, RelaysTheHostSearchWithLinksReplacedByTheirTargets) {
  fs->memory->put_folder("/target");
  ASSERT_TRUE(fs->memory->create_symlink("/target", "/r/link").has_value());
  ASSERT_TRUE(fs->memory->create_symlink("/gone", "/r/dangling").has_value());
  vfs::HostSearchItem batch{vfs::HostSearchItem::Kind::batch, {}, {}};
  ASSERT_TRUE(fs->memory->create_symlink("/target", "/r/broken").has_value());
  fs->throwing_stats = {"/r/broken"};  // a read that throws drops the link like one that fails
  // Of these six only two get through: a.txt as it is and link as /target. The hidden .secret, the
  // ignored skip.tmp and the two links that cannot be read are dropped, yet all six count as
  // scanned.
  for (const std::string path : {"/r/a.txt", "/r/.secret", "/r/link", "/r/dangling", "/r/broken", "/r/skip.tmp"}) {
    vfs::FileMeta meta = file(path);
    meta.is_symlink = path == "/r/link" || path == "/r/dangling" || path == "/r/broken";
    batch.candidates.push_back({meta, "/r", 0});
  }
  fs->host_results = std::vector<vfs::HostSearchItem>{
      {vfs::HostSearchItem::Kind::warning, {}, "/r/x: Permission denied"},
      batch,
      {vfs::HostSearchItem::Kind::diagnostic, {}, "find: '/r/x': Permission denied"},
      {vfs::HostSearchItem::Kind::diagnostic, {}, "some other line"},
      {vfs::HostSearchItem::Kind::end, {}, {}}};
  ScanOptions options;
  options.host_tools = true;
  options.case_sensitive = true;
  auto shared = run(options, 1, {"\\.tmp$"});
  EXPECT_EQ(fs->host_root, "/r");
  EXPECT_EQ(fs->host_options.ignore, std::vector<std::string>{"\\.tmp$"});
  EXPECT_FALSE(fs->host_options.case_insensitive);
  EXPECT_TRUE(shared->on_host);
  EXPECT_EQ(shared->status, "complete");
  EXPECT_EQ(shared->finishes, 1);
  ASSERT_EQ(shared->batches.size(), 1u);
  ASSERT_EQ(shared->batches[0].size(), 2u);
  EXPECT_EQ(shared->batches[0][0].file.path, "/r/a.txt");
  EXPECT_EQ(shared->batches[0][1].file.path, "/target");  // the link's target
  EXPECT_TRUE(shared->batches[0][1].file.is_dir);
  EXPECT_EQ(shared->scanned, 6u);
  // The diagnostic about /r/x is passed on as a warning and "some other line" is not. The dropped
  // links leave no warning either.
  EXPECT_EQ(shared->warnings,
            (std::vector<std::string>{"/r/x: Permission denied", "find: '/r/x': Permission denied"}));
  // With a working host search no folder is listed by the walk.
  EXPECT_TRUE(fs->listed().empty());
}

/// A host search whose first batch arrives just after its pool stopped taking jobs.
class BatchAfterShutdown final : public vfs::ItemStream<vfs::HostSearchItem> {
 public:
  // The pool and the thread are only referenced and must outlive the stream; the test owns both
  // and joins the thread.
  BatchAfterShutdown(runtime::ElasticPool& pool, std::thread& stopper, vfs::HostSearchItem batch)
      : pool_(pool), stopper_(stopper), batch_(std::move(batch)) {}
  std::optional<vfs::HostSearchItem> next() override {
    if (sent_) return std::nullopt;
    sent_ = true;
    // Shutting down waits for this job, so it runs on a thread of its own; the batch is handed over once
    // the pool refuses new jobs.
    stopper_ = std::thread([&pool = pool_] { pool.shutdown(); });
    // post returns false once the pool refuses jobs, so empty jobs are posted until that happens.
    // The captures name the pool itself, not this stream.
    EXPECT_TRUE(testing_support::eventually([&pool = pool_] { return !pool.post([] {}); }));
    return batch_;
  }

 private:
  runtime::ElasticPool& pool_;
  std::thread& stopper_;
  vfs::HostSearchItem batch_;
  bool sent_ = false;
};

/// A location whose host search is `BatchAfterShutdown`.
class ShutdownHostFs final : public vfs_testing::MemoryBackedFs {
 public:
  ShutdownHostFs(runtime::ElasticPool& pool, std::thread& stopper) : pool_(pool), stopper_(stopper) {}
  vfs::HostSearchStream remote_find(const std::string&, const vfs::HostSearchOptions&) override {
    vfs::FileMeta link = file("/r/link");
    // Only a link needs its target read, and that read is the job the pool refuses.
    link.is_symlink = true;
    return std::make_unique<BatchAfterShutdown>(
        pool_, stopper_, vfs::HostSearchItem{vfs::HostSearchItem::Kind::batch, {{link, "/r", 0}}, {}});
  }

 private:
  runtime::ElasticPool& pool_;
  std::thread& stopper_;
};

// Uses a pool of its own, since the scan shuts it down halfway.
TEST(ScanWalkPool, APoolThatRefusesTheLinkReadsEndsTheSearchWithTheReason) {
  runtime::ElasticPool pool;
  std::thread stopper;
  ScanOptions options;
  options.root = "/r";
  options.host_tools = true;
  auto shared = std::make_shared<RecordingShared>(options);
  scan_walk({}, shared, std::make_shared<ShutdownHostFs>(pool, stopper), 1, pool);
  // Destroying a joinable std::thread ends the program, so it is joined before the checks. It is
  // not joinable if the host search never started.
  if (stopper.joinable()) stopper.join();
  EXPECT_EQ(shared->finishes, 1);
  // The batch is lost but the status stays "complete"; the warning alone carries the reason.
  EXPECT_EQ(shared->status, "complete");
  EXPECT_EQ(shared->warnings,
            std::vector<std::string>{"/r: cannot read the links found: the worker pool is shut down"});
  EXPECT_TRUE(shared->batches.empty());
}

TEST_F(ScanWalkTest, AHostSearchWithOnlyDiagnosticsIsReplacedByTheWalk) {
  fs->host_results = std::vector<vfs::HostSearchItem>{
      {vfs::HostSearchItem::Kind::diagnostic, {}, "sh: find: not found"}, {vfs::HostSearchItem::Kind::end, {}, {}}};
  ScanOptions options;
  options.host_tools = true;
  auto shared = run(options);
  EXPECT_EQ(shared->status, "complete");
  EXPECT_FALSE(shared->on_host);
  EXPECT_EQ(shared->candidate_paths().size(), 8u);
  // The diagnostic that led to the walk is not shown as a warning, since the walk gives the full
  // result of eight candidates.
  EXPECT_TRUE(shared->warnings.empty());

  // A location without a host search is walked.
  fs->host_results.reset();
  shared = run(options);
  EXPECT_EQ(shared->candidate_paths().size(), 8u);
}

}  // namespace
}  // namespace search
