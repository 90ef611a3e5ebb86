/*
 * Tests the parts that carry an operation from its plan to its record. plan_sources measures what
 * will be copied, by a recorded snapshot where that serves the copy and by a walk elsewhere, and
 * adds the bytes to the control's total. RecordedRun then opens a history record as queued, marks
 * it running and closes it with the counters of the same control. The remaining tests fix the
 * rules for the final status, the status names in JSON and the wording of recorded messages.
 */
#include "operations/run.h"

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "localfs/local_fs.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs/forwarding_fs.h"

namespace operations {
namespace {

using testing_support::IsOk;

// A record with only an id and a label; RecordedRun is expected to bring it through its statuses.
OperationRecord record_named(std::string id) {
  OperationRecord record;
  record.id = std::move(id);
  record.label = "Extracting \u201cset.tar\u201d";
  return record;
}

// Returns a copy of the record as the history holds it now, so later changes do not alter it. A
// missing record fails the test and gives an empty one, which lets the caller's checks go on.
OperationRecord kept(const OperationHistory& history, const std::string& id) {
  auto found = history.find(id);
  EXPECT_THAT(found, IsOk());
  EXPECT_TRUE(found->has_value());
  return found->value_or(OperationRecord{});
}

/// The disk, standing for a location that every copy leaves (or none does), counting its walks and
/// records; its records may come without sizes, as a location that records none gives them.
class Counted final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;

  bool copies_across(const std::string&, const std::string&) const override { return across; }
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override {
    ++walks;
    return vfs::ForwardingFs::walk(root, pool, std::move(cancel));
  }
  // Counts the call before forwarding it, so a failed snapshot counts too. Sizes are cleared only
  // on success; an error passes through unchanged.
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& path) override {
    ++records;
    auto record = vfs::ForwardingFs::snapshot_sources(path);
    if (record && unsized) {
      for (vfs::SourceSnapshot& entry : *record) entry.size.reset();
    }
    return record;
  }

  // Plain switches that the test sets between plans, while no plan is running.
  bool across = true;
  bool unsized = false;
  // Atomic, so the counts stay right even if sources are measured from several threads.
  std::atomic<int> walks = 0;
  std::atomic<int> records = 0;
};

TEST(SourcePlanTest, ACopyIntoAnotherLocationIsMeasuredByTheRecordItCopiesBy) {
  testing_support::TempDir temp;
  temp.write("t/a", "aaa");
  temp.write("t/b/c", "ccccc");
  temp.write("f", "ff");
  runtime::ElasticPool pool;
  auto disk = std::make_shared<Counted>(std::make_shared<localfs::LocalFs>(pool));
  const std::vector<std::string> sources{temp.str() + "/t", temp.str() + "/f"};
  const std::optional<std::string> into = temp.str() + "/dst";

  OperationControl control;
  std::vector<SourcePlan> plans = plan_sources(*disk, pool, sources, into, control);
  ASSERT_EQ(plans.size(), 2u);
  // The tree holds 3 bytes in a and 5 in b/c, which gives 8; with the 2 bytes of f the control's
  // total is 10.
  EXPECT_EQ(plans[0].bytes, 8u);
  EXPECT_EQ(plans[1].bytes, 2u);
  EXPECT_EQ(control.total.load(), 10u);
  ASSERT_TRUE(plans[0].record);
  EXPECT_EQ(plans[0].record->size(), 4u) << "the folder, its two entries and the file below";
  EXPECT_FALSE(plans[0].partial);
  EXPECT_EQ(disk->walks, 0) << "the record measured the tree";
  // One snapshot for each of the two sources, the plain file included.
  EXPECT_EQ(disk->records, 2);

  // Every other plan walks each tree once: a move or a sync (no copy destination) and a copy within one
  // location keep no record; a copy whose location records no sizes keeps its record for the copy.
  struct Case {
    const char* what;
    std::optional<std::string> into;
    bool across, unsized;
  };
  // Each row changes what the first plan relied on: the destination, the crossing between
  // locations, or the sizes in the record.
  for (const Case& other : {Case{"without a copy destination", std::nullopt, true, false},
                            Case{"within one location", into, false, false},
                            Case{"a record without sizes", into, true, true}}) {
    SCOPED_TRACE(other.what);
    disk->across = other.across;
    disk->unsized = other.unsized;
    disk->walks = 0;
    // A fresh control, so the total shows this plan alone and not the 10 bytes of the one before.
    OperationControl walked;
    plans = plan_sources(*disk, pool, sources, other.into, walked);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].bytes, 8u);
    // Only the third row expects a record, and it is the only one with unsized set, so that flag
    // doubles as the expected answer.
    EXPECT_EQ(plans[0].record.has_value(), other.unsized);
    EXPECT_EQ(plans[1].record.has_value(), other.unsized);
    EXPECT_EQ(walked.total.load(), 10u);
    // One walk per source, even for the single file.
    EXPECT_EQ(disk->walks, 2);
  }
}

// The history's texts are read by a person: no system error numbers, no internal addresses of this
// computer; what merely looks like them stays.
TEST(RecordedTextTest, DropsSystemNumbersAndLocalAddresses) {
  struct Case {
    std::string message;
    std::string recorded;
  };
  const std::vector<Case> cases{
      {"cannot restore local:///home/u/a.txt: File exists (os error 17)", "cannot restore /home/u/a.txt: File exists"},
      {"local:///a and local:///b (os error -5) end", "/a and /b end"},
      {"sftp://host/local:///x", "sftp://host/local:///x"},
      {"\u201Clocal:///a\u201D", "\u201C/a\u201D"},
      {"local://relative (os error) (os error 12a)", "local://relative (os error) (os error 12a)"},
      {"“local:” (os error 2", "“local:” (os error 2"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(recorded_text(c.message), c.recorded) << c.message;
}

TEST(OperationStatusTest, FinalStatusTakesTheFirstRuleThatHolds) {
  struct Case {
    bool cancelled, told, any_failed;
    OperationStatus status;
  };
  // The order of the rules matters: cancellation wins even when messages and failures are present.
  // After that a message is needed for anything but complete, and a failed source decides whether
  // that message means failed or only a warning.
  const Case cases[] = {
      {true, true, true, OperationStatus::cancelled},
      {true, false, false, OperationStatus::cancelled},
      {false, true, true, OperationStatus::failed},
      {false, true, false, OperationStatus::completed_with_warnings},
      // A source left behind without a message (a move that was skipped) is no failure of the run.
      {false, false, true, OperationStatus::complete},
      {false, false, false, OperationStatus::complete},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(final_status(one.cancelled, one.told, one.any_failed), one.status)
        << one.cancelled << one.told << one.any_failed;
  }
}

TEST(OperationStatusTest, EveryStatusIsWrittenAndReadByItsWireName) {
  const std::pair<OperationStatus, std::string_view> names[] = {
      {OperationStatus::queued, "queued"},
      {OperationStatus::running, "running"},
      {OperationStatus::complete, "complete"},
      {OperationStatus::completed_with_warnings, "completed_with_warnings"},
      {OperationStatus::failed, "failed"},
      {OperationStatus::cancelled, "cancelled"},
  };
  // Writing and reading are checked against the same literal, so a name changed on both sides at
  // once would still fail.
  for (const auto& [status, name] : names) {
    base::JsonWriter out;
    write_json_value(out, status);
    EXPECT_EQ(out.take(), "\"" + std::string(name) + "\"");
    auto read = base::read_json<OperationStatus>("\"" + std::string(name) + "\"");
    ASSERT_THAT(read, IsOk()) << name;
    EXPECT_EQ(*read, status);
  }
  // An unknown name is a read error and is not mapped to some default status.
  EXPECT_FALSE(base::read_json<OperationStatus>("\"done\"").has_value());
}

// Follows one record through its whole life, reading it back from the history after each step,
// since the history's copy is what counts.
TEST(RecordedRunTest, GoesQueuedRunningAndFinishedWithTheOperationsCounters) {
  OperationHistory history;
  auto control = std::make_shared<OperationControl>();
  auto run = RecordedRun::open(&history, record_named("x"), control);
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(kept(history, "x").status, OperationStatus::queued);
  EXPECT_FALSE(kept(history, "x").finished.has_value());
  run->running();
  EXPECT_EQ(kept(history, "x").status, OperationStatus::running);
  // The counters are set on the control and not on the run; finish must pick them up from there.
  control->processed.store(3);
  control->skipped.store(1);
  // No status is given here, so it follows from the arguments: not cancelled, one message and one
  // failed source make it failed.
  run->finish({"/a/set.tar"}, {"set.tar: File too large"});
  const OperationRecord finished = kept(history, "x");
  EXPECT_EQ(finished.status, OperationStatus::failed);
  EXPECT_EQ(finished.processed, 3u);
  EXPECT_EQ(finished.skipped, 1u);
  EXPECT_EQ(finished.failed, std::vector<std::string>{"/a/set.tar"});
  EXPECT_EQ(finished.errors, std::vector<std::string>{"set.tar: File too large"});
  ASSERT_TRUE(finished.finished.has_value());
  EXPECT_GE(*finished.finished, finished.started);
  // A finished record never changes again.
  run->running();
  // This form names the status outright. Even so, the closed record must stay equal in every
  // compared field to the copy taken before.
  run->finish(OperationStatus::complete, {}, {});
  EXPECT_EQ(kept(history, "x"), finished);
}

// However a run ends, its record stops claiming that it runs.
TEST(RecordedRunTest, ARecordLeftOpenEndsFailedOrCancelled) {
  OperationHistory history;
  for (const bool cancelled : {false, true}) {
    const std::string id = cancelled ? "cancelled" : "thrown";
    auto control = std::make_shared<OperationControl>();
    {
      // The run lives only in this block and is never finished by hand; leaving the block must
      // close its record.
      auto run = RecordedRun::open(&history, record_named(id), control);
      ASSERT_THAT(run, IsOk());
      run->running();
      // The cancelled control is what tells the two endings apart: without it, an abandoned run
      // counts as failed.
      if (cancelled) control->cancel();
    }
    const OperationRecord ended = kept(history, id);
    EXPECT_EQ(ended.status, cancelled ? OperationStatus::cancelled : OperationStatus::failed);
    EXPECT_TRUE(ended.finished.has_value());
  }
}

// A null history is a valid argument: opening still succeeds, and the later calls can be made
// without checking for it first.
TEST(RecordedRunTest, WithoutAHistoryRecordsNothing) {
  auto run = RecordedRun::open(nullptr, record_named("x"), std::make_shared<OperationControl>());
  ASSERT_THAT(run, IsOk());
  run->running();
  run->finish({}, {});
}

}  // namespace
}  // namespace operations
