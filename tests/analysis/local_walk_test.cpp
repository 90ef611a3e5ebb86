// The bounded walk and the comparison on the real disk: the walk below a root gives the entries the
// listing by path gives, and while a comparison runs, a swapper thread trades a folder of the compared
// tree for a link to an outside folder (renameat2 with RENAME_EXCHANGE): nothing of the outside folder,
// neither its names nor its contents, ever reaches the comparison's rows.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/comparison.h"
#include "analysis/content_digest.h"
#include "analysis/walk_limited.h"
#include "localfs/local_fs.h"
#include "operations_support/snapshot.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "support/matchers.h"
#include "support/swapper.h"
#include "support/temp_dir.h"
#include "vfs/forwarding_fs.h"
#include "vfs/walk.h"

namespace analysis {
namespace {

namespace fs = std::filesystem;
using testing_support::Swapper;
using Tally = testing_support::RaceTally;

constexpr int kFiles = 200;
constexpr int kRuns = 20;

/// The local disk through a wrapper, which keeps the location's listings but not its walk below a root:
/// walks through it list every folder by path with `list_dir`.
class ByPath final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;
};

std::shared_ptr<vfs::Vfs> through_router(std::shared_ptr<localfs::LocalFs> local) {
  router::RouterParts parts;
  parts.local = std::move(local);
  return std::make_shared<router::Router>(std::move(parts));
}

class LocalWalkTest : public testing::Test {
 protected:
  std::string path(const std::string& relative) const { return temp_.str() + "/" + relative; }

  testing_support::TempDir temp_;
  runtime::ElasticPool pool_;
  std::shared_ptr<localfs::LocalFs> local_ = std::make_shared<localfs::LocalFs>(pool_);
};

// Folders first, then names; a folder's child count; a link to a folder with its target's count, never
// entered; a dangling link; hidden, empty and non-UTF-8 names: field for field what `list_dir` says.
TEST_F(LocalWalkTest, TheWalkBelowTheRootGivesTheEntriesOfTheListingByPath) {
  temp_.write("tree/b.txt", "bb");
  temp_.write("tree/A.txt", "a");
  temp_.write("tree/.hidden", "");
  temp_.write("tree/z/one", "1");
  temp_.write("tree/z/two/three", "333");
  temp_.write("tree/z/two/four", "4444");
  temp_.write(std::string("tree/odd-\xff-name"), "x");
  fs::create_directories(path("tree/empty"));
  temp_.write("outside/x", "x");
  temp_.write("outside/y", "y");
  fs::create_directory_symlink(path("outside"), path("tree/to-outside"));
  fs::create_directory_symlink(path("tree/z"), path("tree/z/two/up"));
  fs::create_symlink("nowhere", path("tree/dangling"));
  fs::create_symlink("b.txt", path("tree/to-file"));

  for (const auto& [way, location] : {std::pair<std::string, std::shared_ptr<vfs::Vfs>>{"local", local_},
                                      {"router", through_router(local_)}}) {
    SCOPED_TRACE(way);
    ASSERT_NE(location->open_walk(path("tree")), nullptr);
    auto control = std::make_shared<vfs::OperationControl>();
    const WalkedTree below = walk_limited(pool_, location, path("tree"), control);
    const WalkedTree by_path = walk_limited(pool_, std::make_shared<ByPath>(location), path("tree"), control);
    EXPECT_EQ(below.status, "complete");
    EXPECT_TRUE(below.errors.empty());
    EXPECT_EQ(below.entries.size(), 14u);
    EXPECT_EQ(below.entries, by_path.entries);
    EXPECT_EQ(std::tie(below.bytes, below.files, below.dirs), std::tie(by_path.bytes, by_path.files, by_path.dirs));
    std::map<std::string, std::optional<std::uint32_t>> counts;
    for (const WalkedEntry& entry : below.entries) counts[entry.file.name] = entry.file.child_count;
    EXPECT_EQ(counts["z"], 2u);
    EXPECT_EQ(counts["two"], 3u);
    EXPECT_EQ(counts["empty"], 0u);
    EXPECT_EQ(counts["to-outside"], 2u);
    EXPECT_EQ(counts["up"], 2u);
    EXPECT_EQ(counts["b.txt"], std::nullopt);
  }
}

/// Reads `inner` and runs `trade` once, the first time the file reaches its end.
base::Result<std::size_t> read_then_trade(vfs::ByteReader& inner, std::function<void()>& trade, char* buffer,
                                          std::size_t size) {
  auto got = inner.read(buffer, size);
  if (got && *got == 0 && trade) std::exchange(trade, nullptr)();
  return got;
}

class TradeAtEnd final : public vfs::ByteReader {
 public:
  TradeAtEnd(std::unique_ptr<vfs::ByteReader> inner, std::function<void()>& trade)
      : inner_(std::move(inner)), trade_(trade) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    return read_then_trade(*inner_, trade_, buffer, size);
  }

 private:
  std::unique_ptr<vfs::ByteReader> inner_;
  std::function<void()>& trade_;
};

/// As `TradeAtEnd` over a walk's reader, telling what that reader tells.
class WalkedTradeAtEnd final : public vfs::WalkedFileReader {
 public:
  WalkedTradeAtEnd(std::unique_ptr<vfs::WalkedFileReader> inner, std::function<void()>& trade)
      : inner_(std::move(inner)), trade_(trade) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    return read_then_trade(*inner_, trade_, buffer, size);
  }
  void describe(vfs::FileMeta& entry) const override { inner_->describe(entry); }
  base::Status describe_at_name(vfs::FileMeta& entry) const override { return inner_->describe_at_name(entry); }

 private:
  std::unique_ptr<vfs::WalkedFileReader> inner_;
  std::function<void()>& trade_;
};

/// A location whose `stat` runs `at_check` once after it answers, and whose readers run `at_end` once at
/// the end of the file: what they do to a file happens between a digest's check of it and its opening, or
/// between its read and the check after.
class TradingFs final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;

  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    auto meta = vfs::ForwardingFs::stat(path);
    if (at_check) std::exchange(at_check, nullptr)();
    return meta;
  }

  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override {
    auto opened = vfs::ForwardingFs::open_read_for_transfer(path);
    if (opened) opened->stream = std::make_unique<TradeAtEnd>(std::move(opened->stream), at_end);
    return opened;
  }

  std::function<void()> at_check;
  std::function<void()> at_end;
};

/// A walk's listings whose readers run `at_end` once at the end of the file, as `TradingFs`'s do.
class TradingListings final : public vfs::WalkListings {
 public:
  TradingListings(std::shared_ptr<vfs::WalkListings> inner, std::function<void()>& at_end)
      : inner_(std::move(inner)), at_end_(at_end) {}

  base::Result<std::vector<vfs::FileMeta>> list_for_walk(const std::string& folder) override {
    return inner_->list_for_walk(folder);
  }
  base::Result<vfs::UsageListing> list_with_usage(const std::string& folder) override {
    return inner_->list_with_usage(folder);
  }
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read_for_walk(const std::string& path) override {
    auto opened = inner_->open_read_for_walk(path);
    if (!opened || !*opened) return opened;
    if (dynamic_cast<vfs::WalkedFileReader*>(opened->get()) == nullptr) {
      ADD_FAILURE() << "the local walk's reader tells nothing of its file";
      return opened;
    }
    std::unique_ptr<vfs::WalkedFileReader> walked(static_cast<vfs::WalkedFileReader*>(opened->release()));
    return std::unique_ptr<vfs::ByteReader>(std::make_unique<WalkedTradeAtEnd>(std::move(walked), at_end_));
  }

 private:
  std::shared_ptr<vfs::WalkListings> inner_;
  std::function<void()>& at_end_;
};

// A digest reads the file from its folder as the walk opened it, or through the location, and proves it
// to be the file listed, unchanged, before it reads a byte and once it has read them all. A file written
// again in place, traded for another file or for a link to another file (the traded-in files hold the
// same bytes, so a digest of them would succeed) is refused with the change message, and a file removed
// with the location's own message, whichever the moment; bytes are charged only where they were read.
TEST_F(LocalWalkTest, ADigestRefusesAFileChangedBetweenItsListingAndItsDigest) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string file = path("tree/sub/file");
  enum class Moment { none, before_digest, after_check, after_read };
  enum class Refusal { none, change, location_message };
  struct Trade {
    std::string name;
    std::function<void()> trade;
  };
  const Trade unchanged{"unchanged", nullptr};
  const Trade in_place{"written again in place", [&] {
                         temp_.write("tree/sub/file", "abc");
                         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
                       }};
  const Trade another{"another file", [&] {
                        temp_.write("other", "abc");
                        fs::rename(path("other"), file);
                      }};
  const Trade link{"a link to another file", [&] {
                     temp_.write("elsewhere", "abc");
                     fs::remove(file);
                     fs::create_symlink(path("elsewhere"), file);
                   }};
  const Trade removed{"removed", [&] { fs::remove(file); }};
  struct Case {
    Moment moment;
    const Trade& trade;
    Refusal refusal;
    std::uint64_t charged;
  };
  const std::vector<Case> cases = {
      {Moment::none, unchanged, Refusal::none, 3},
      {Moment::before_digest, in_place, Refusal::change, 0},
      {Moment::before_digest, another, Refusal::change, 0},
      {Moment::before_digest, link, Refusal::change, 0},
      {Moment::before_digest, removed, Refusal::location_message, 0},
      // Only through the location: from the walk's folder the check is made on the opened file itself.
      {Moment::after_check, in_place, Refusal::change, 3},
      {Moment::after_check, another, Refusal::change, 0},
      {Moment::after_check, link, Refusal::change, 0},
      {Moment::after_read, in_place, Refusal::change, 3},
      {Moment::after_read, another, Refusal::change, 3},
      {Moment::after_read, link, Refusal::change, 3},
      {Moment::after_read, removed, Refusal::location_message, 3},
  };
  const std::map<Moment, std::string> moments = {{Moment::none, ""},
                                                 {Moment::before_digest, " before the digest"},
                                                 {Moment::after_check, " after its check"},
                                                 {Moment::after_read, " after its read"}};
  for (const auto& [way, location] : {std::pair<std::string, std::shared_ptr<vfs::Vfs>>{"local", local_},
                                      {"router", through_router(local_)}}) {
    for (const bool from_walk : {true, false}) {
      for (const Case& each : cases) {
        if (from_walk && each.moment == Moment::after_check) continue;
        SCOPED_TRACE(way + (from_walk ? ", from the walk's folder, " : ", through the location, ") +
                     each.trade.name + moments.at(each.moment));
        fs::remove_all(path("tree"));
        fs::remove_all(path("elsewhere"));
        temp_.write("tree/sub/file", "abc");
        auto control = std::make_shared<vfs::OperationControl>();
        std::shared_ptr<vfs::WalkListings> listings;
        const WalkedTree walked = walk_limited(pool_, location, path("tree"), control, &listings);
        ASSERT_EQ(walked.entries.size(), 2u);
        ASSERT_NE(listings, nullptr);
        const vfs::FileMeta& listed = walked.entries[1].file;
        ASSERT_EQ(listed.name, "file");
        auto trading = std::make_shared<TradingFs>(location);
        TradingListings trading_listings(listings, trading->at_end);
        if (each.moment == Moment::before_digest) each.trade.trade();
        if (each.moment == Moment::after_check) trading->at_check = each.trade.trade;
        if (each.moment == Moment::after_read) trading->at_end = each.trade.trade;
        std::uint64_t budget = kVerificationBudget;
        auto digest =
            content_digest(trading, listed, *control, budget, pool_, from_walk ? &trading_listings : nullptr);
        EXPECT_EQ(trading->at_check, nullptr) << "the digest never checked the file";
        EXPECT_EQ(trading->at_end, nullptr) << "the digest never read the file to its end";
        switch (each.refusal) {
          case Refusal::none:
            EXPECT_EQ(digest.value_or(digest.error().message), abc);
            break;
          case Refusal::change:
            EXPECT_THAT(digest, testing_support::FailsWith(base::ErrorKind::other,
                                                           operations_support::change_message(listed.path)));
            break;
          case Refusal::location_message: {
            auto gone = location->stat(listed.path);
            ASSERT_FALSE(gone);
            EXPECT_THAT(digest, testing_support::FailsWith(gone.error().kind, gone.error().message));
            break;
          }
        }
        EXPECT_EQ(budget, kVerificationBudget - each.charged);
      }
    }
  }
}

/// A source tree, a destination whose files hold the outside folder's contents, and the outside folder
/// under the source's names ("f{i}", "deep/f{i}") and names of its own ("o{i}"). A listing through the
/// traded folder shows "o{i}" rows; a digest of an outside file makes its row "equal", where every row
/// below "sub" is "different" by content (or "unverified", or gone, where the walk was refused).
class ComparisonRaceTest : public LocalWalkTest {
 protected:
  static std::string inside_text(int i) { return "inside  " + std::to_string(i); }
  static std::string outside_text(int i) { return "OUTSIDE " + std::to_string(i); }

  void make_outside() {
    for (int i = 0; i < kFiles; ++i) {
      temp_.write("outside/f" + std::to_string(i), outside_text(i));
      temp_.write("outside/deep/f" + std::to_string(i), outside_text(i));
      temp_.write("outside/o" + std::to_string(i), outside_text(i));
      temp_.write("destination/sub/f" + std::to_string(i), outside_text(i));
      temp_.write("destination/sub/deep/f" + std::to_string(i), outside_text(i));
    }
    fs::create_directory_symlink(path("outside"), path("link"));
  }

  void make_source() {
    for (int i = 0; i < kFiles; ++i) {
      temp_.write("source/sub/f" + std::to_string(i), inside_text(i));
      temp_.write("source/sub/deep/f" + std::to_string(i), inside_text(i));
    }
  }
};

struct RaceWay {
  std::string name;
  std::shared_ptr<vfs::Vfs> location;
  bool verify = false;
};

TEST_F(ComparisonRaceTest, NoRowComesFromTheFolderTradedForALink) {
  make_outside();
  // A digest proves the file it opened is the one listed where the location tells the opened file's
  // identity (`open_read_for_transfer`), which the local disk does, directly and through the router.
  const std::vector<RaceWay> ways = {{"local", local_, false},
                                     {"local", local_, true},
                                     {"router", through_router(local_), false},
                                     {"router", through_router(local_), true}};
  for (const auto& [way, location, verify] : ways) {
    {
      SCOPED_TRACE(way + (verify ? ", verified" : ""));
      Tally tally;
      for (int run = 0; run < kRuns; ++run) {
        make_source();
        base::Result<FolderComparison> compared;
        {
          Swapper swapper(path("source/sub"), path("link"));
          compared = compare_folders(pool_, location, path("source"), path("destination"), verify,
                                     std::make_shared<vfs::OperationControl>(), kVerificationBudget);
          tally.exchanges += swapper.stop();
        }
        ++tally.runs;
        ASSERT_TRUE(compared) << compared.error().message;
        if (compared->errors.empty()) {
          ++tally.completed;
        } else {
          ++tally.refused;
        }
        for (const std::string& error : compared->errors) {
          tally.refusals.insert(error.substr(0, error.find(temp_.str())) + "...");
          EXPECT_THAT(error, testing::AnyOf(testing::HasSubstr("it was replaced by another item since it was listed"),
                                            testing::HasSubstr("changed since its metadata was captured"),
                                            testing::HasSubstr("No such file or directory"),
                                            testing::HasSubstr("not a regular file")));
        }
        for (const ComparisonRow& row : compared->rows) {
          const std::string name = row.relative.substr(row.relative.rfind('/') + 1);
          if (row.source && name.starts_with("o")) {
            ++tally.outside_reads;
            ADD_FAILURE() << "the outside entry " << row.relative << " is a row";
          }
          if (row.source && !row.source->is_dir && row.status == kRowEqual) {
            ++tally.outside_reads;
            ADD_FAILURE() << row.relative << " was digested from the outside folder";
          }
        }
        fs::remove_all(path("source"));
      }
      tally.print(std::string("comparison ") + (verify ? "verified " : "") + "(" + way + ")");
      EXPECT_EQ(tally.outside_reads, 0);
      EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the comparison ran";
    }
  }
}

}  // namespace
}  // namespace analysis
