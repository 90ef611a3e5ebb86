/*
 * Runs copy_file between two in-memory file systems, each wrapped in a FaultFs that can hang, fail
 * or cut short its reads or writes. The copy goes through the wrappers, while the tests put
 * content in and look at results through the MemFs underneath. To act in the middle of a copy, a
 * test pauses the shared control, starts the copy on another thread, waits until a name shows in
 * the target's folder, makes its change and resumes. Failure tests check the error and mostly also
 * what is left in the target's folder.
 */
#include "transfer/copy_file.h"

#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/temporary_names.h"
#include "os/unix_socket.h"
#include "support/matchers.h"
#include "support/waiting.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"

namespace transfer {
namespace {

using base::ErrorKind;
using std::chrono::milliseconds;
using testing_support::FailsWith;
using testing_support::IsOk;
using vfs_testing::Fault;
using vfs_testing::FaultFs;
using vfs_testing::MemFs;
using vfs_testing::MemFsOptions;

std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  // The i / 251 term shifts the sequence by one every 251 bytes, so it does not repeat every 256:
  // byte 0 is 0, byte 256 is (1792 + 1) & 0xff = 1. The whole repeats after 251 * 128 = 32128
  // bytes, so blocks of a power-of-two size that are swapped or written twice show up in a
  // comparison.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return content;
}

class CopyFileTest : public ::testing::Test {
 protected:
  // Lets go of calls a hang fault still holds, as the cancel tests end with one. It runs before
  // the members are destroyed, so the pool is not torn down with a call still held by a fault.
  void TearDown() override {
    source_faults->release();
    target_faults->release();
  }

  /// Starts over with a target location of the given kind.
  void use_target(MemFsOptions options) {
    // Both pointers change together, as the wrapper holds the MemFs it was made with. Files and
    // faults set on the old target are gone, so call this before adding either and before starting
    // a copy.
    target = std::make_shared<MemFs>(options);
    target_faults = std::make_shared<FaultFs>(target);
  }

  FileHandle source_handle() const { return FileHandle{source_faults, "mem-a://", "/src.bin"}; }
  FileHandle target_handle() const { return FileHandle{target_faults, "mem-b://", "/out.bin"}; }

  base::Status copy(std::optional<std::uint32_t> mode = std::nullopt) {
    return copy_file(pool, source_handle(), target_handle(), control, mode, created);
  }

  std::future<base::Status> copy_in_background() {
    // The async policy matters: a deferred task would not start before get(), and the tests wait
    // for signs of the copy before they call it. The lambda uses the fixture's members, so the
    // copy must end before the fixture does.
    return std::async(std::launch::async, [this] { return copy(); });
  }

  /// The names in the target's folder.
  std::vector<std::string> target_names() const {
    std::vector<std::string> names;
    // Lists the MemFs directly, so faults set on the wrapper play no part. Hidden temporary files
    // are included.
    if (auto entries = target->list_dir("/")) {
      for (const vfs::FileMeta& entry : *entries) names.push_back(entry.name);
    }
    return names;
  }

  /// Waits until a paused copy has taken its source's state and opened its hidden file beside the target,
  /// so a change made now happens while the copy runs.
  void wait_until_the_copy_has_begun() {
    // Any name ends the wait, so the target's folder must be empty when the copy starts.
    ASSERT_TRUE(testing_support::eventually([&] { return !target_names().empty(); }));
  }

  // Declared first and so destroyed last, after the file systems and the control.
  runtime::ElasticPool pool;
  std::shared_ptr<MemFs> source = std::make_shared<MemFs>();
  std::shared_ptr<FaultFs> source_faults = std::make_shared<FaultFs>(source);
  std::shared_ptr<MemFs> target = std::make_shared<MemFs>();
  std::shared_ptr<FaultFs> target_faults = std::make_shared<FaultFs>(target);
  // Shared by the test and the copy's thread: the test pauses or cancels through it and reads the
  // byte count.
  vfs::OperationControl control;
  bool created = false;
};

TEST_F(CopyFileTest, CopiesTheBytesCountsThemAndSetsTheMode) {
  // The extra 123 bytes make the last chunk a partial one.
  std::string content = pattern(5 * kChunkSize + 123);
  source->put_file("/src.bin", content);
  ASSERT_THAT(copy(0600), IsOk());
  EXPECT_EQ(target->content("/out.bin"), content);
  EXPECT_EQ(control.transferred_bytes.load(), content.size());
  EXPECT_TRUE(created);
  auto meta = target->stat("/out.bin");
  ASSERT_THAT(meta, IsOk());
  EXPECT_EQ(*meta->mode & 07777, 0600u);
}

TEST_F(CopyFileTest, AnEmptyFileCopiesToAnEmptyFile) {
  source->put_file("/src.bin", "");
  use_target({.writes_appear_on_shutdown = true});
  ASSERT_THAT(copy(), IsOk());
  EXPECT_EQ(target->content("/out.bin"), "");
  EXPECT_TRUE(created);
}

TEST_F(CopyFileTest, AnExistingTargetIsRefusedUntouched) {
  source->put_file("/src.bin", "new");
  target->put_file("/out.bin", "old");
  EXPECT_THAT(copy(), FailsWith(ErrorKind::already_exists));
  EXPECT_FALSE(created);
  EXPECT_EQ(target->content("/out.bin"), "old");
}

TEST_F(CopyFileTest, AMissingSourceFailsWithItsOwnMessage) {
  EXPECT_THAT(copy(), FailsWith(ErrorKind::not_found, "/src.bin does not exist"));
  EXPECT_FALSE(target->exists("/out.bin"));
}

TEST_F(CopyFileTest, AGrowingSourceIsReportedAndLeavesNoTarget) {
  source->put_file("/src.bin", pattern(3 * kChunkSize));
  // Set before the copy starts, so it cannot finish before the source has grown.
  control.set_paused(true);
  auto copying = copy_in_background();
  wait_until_the_copy_has_begun();
  source->append("/src.bin", "more");
  control.set_paused(false);
  EXPECT_THAT(copying.get(), FailsWith(ErrorKind::other, "mem-a:///src.bin changed while copying; original kept"));
  EXPECT_THAT(target_names(), testing::IsEmpty());
}

TEST_F(CopyFileTest, ATaggedSourceThatChangesIsReported) {
  source = std::make_shared<MemFs>(MemFsOptions{.version_tags = true});
  source_faults = std::make_shared<FaultFs>(source);
  source->put_file("/src.bin", "same size");
  control.set_paused(true);
  auto copying = copy_in_background();
  wait_until_the_copy_has_begun();
  // Size and content stay as they were; only the tag tells of the change.
  source->set_version_tag("/src.bin", "changed elsewhere");
  control.set_paused(false);
  EXPECT_THAT(copying.get(), FailsWith(ErrorKind::other, "mem-a:///src.bin changed while copying; original kept"));
}

TEST_F(CopyFileTest, InexactSizesDoNotFailACopy) {
  source = std::make_shared<MemFs>(MemFsOptions{.path_is_known = false});
  source_faults = std::make_shared<FaultFs>(source);
  source->put_file("/src.bin", "actual content");
  // The content has 14 bytes against 4096 reported. With path_is_known off, this difference must
  // count neither as a changed source nor as an incomplete target.
  source->set_reported_size("/src.bin", 4096);
  ASSERT_THAT(copy(), IsOk());
  EXPECT_EQ(target->content("/out.bin"), "actual content");
}

TEST_F(CopyFileTest, AShortTargetIsReportedAndLeavesNoTarget) {
  std::string content = pattern(2 * kChunkSize);
  source->put_file("/src.bin", content);
  // The expected error comes from comparing byte counts, not from a failed write.
  target_faults->truncate_writes_after(1000);
  EXPECT_THAT(copy(), FailsWith(ErrorKind::other, "mem-b:///out.bin is incomplete: 1000 of " +
                                                       std::to_string(content.size()) + " bytes written"));
  EXPECT_THAT(target_names(), testing::IsEmpty());
}

TEST_F(CopyFileTest, ACompleteOnCloseTargetThatFailsKeepsNothing) {
  use_target({.writes_appear_on_shutdown = true});
  source->put_file("/src.bin", pattern(3 * kChunkSize));
  // The fault strikes 10 bytes into the second chunk, when part of the content has already been
  // taken.
  target_faults->fail_writes_after(kChunkSize + 10);
  EXPECT_THAT(copy(), FailsWith(ErrorKind::unreachable, "cannot write mem-b:///out.bin: connection reset"));
  EXPECT_FALSE(created);
  EXPECT_FALSE(target->exists("/out.bin"));
}

TEST_F(CopyFileTest, TheFileTakesItsNameOnlyWhenComplete) {
  std::string content = pattern(3 * kChunkSize);
  source->put_file("/src.bin", content);
  control.set_paused(true);
  auto copying = copy_in_background();
  wait_until_the_copy_has_begun();
  std::vector<std::string> names = target_names();
  ASSERT_EQ(names.size(), 1u);
  // The hidden name carries the id of the process writing it, which lets a later cleanup tell
  // whether the writer still runs.
  EXPECT_EQ(os::temporary_name_owner(names[0], kTemporaryPrefix), os::process_id()) << names[0];
  EXPECT_FALSE(target->exists("/out.bin"));
  control.set_paused(false);
  ASSERT_THAT(copying.get(), IsOk());
  EXPECT_THAT(target_names(), testing::ElementsAre("out.bin"));
  EXPECT_EQ(target->content("/out.bin"), content);
}

TEST_F(CopyFileTest, ATargetThatAppearsMeanwhileIsKeptAndTheCopyFails) {
  source->put_file("/src.bin", "new");
  control.set_paused(true);
  auto copying = copy_in_background();
  wait_until_the_copy_has_begun();
  // The name was free when the copy began, so the refusal has to come when the finished file takes
  // it.
  target->put_file("/out.bin", "someone else's");
  control.set_paused(false);
  EXPECT_THAT(copying.get(), FailsWith(ErrorKind::already_exists));
  EXPECT_FALSE(created);
  EXPECT_THAT(target_names(), testing::ElementsAre("out.bin"));
  EXPECT_EQ(target->content("/out.bin"), "someone else's");
}

TEST_F(CopyFileTest, AFailedReadNamesTheSource) {
  source->put_file("/src.bin", pattern(3 * kChunkSize));
  source_faults->fail_reads_after(kChunkSize);
  EXPECT_THAT(copy(), FailsWith(ErrorKind::unreachable, "cannot read mem-a:///src.bin: connection reset"));
  EXPECT_FALSE(created) << "the copy removed its own unfinished file";
  EXPECT_THAT(target_names(), testing::IsEmpty());
}

TEST_F(CopyFileTest, CancelAtTheCheckpointReadsCancelled) {
  source->put_file("/src.bin", "x");
  control.cancel();
  // The bare message, without a path, sets a cancel at the checkpoint apart from one that cuts off
  // a read or write.
  EXPECT_THAT(copy(), FailsWith(ErrorKind::cancelled, "cancelled"));
  EXPECT_THAT(target_names(), testing::IsEmpty());
}

TEST_F(CopyFileTest, CancelEndsAHungReadInTime) {
  source->put_file("/src.bin", pattern(3 * kChunkSize));
  source_faults->add(Fault{Fault::Kind::hang, "read", ""});
  auto copying = copy_in_background();
  // Waits until the read is really held, so the cancel meets a call under way and not the
  // checkpoint before it.
  ASSERT_TRUE(source_faults->wait_for_hung(1, testing_support::kWaitLimit));
  control.cancel();
  // The read still hangs: only the cancel can end the copy.
  ASSERT_EQ(copying.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  EXPECT_THAT(copying.get(), FailsWith(ErrorKind::cancelled, "cannot read mem-a:///src.bin: cancelled"));
  EXPECT_THAT(target_names(), testing::IsEmpty());
}

TEST_F(CopyFileTest, CancelEndsAHungWriteInTime) {
  source->put_file("/src.bin", pattern(3 * kChunkSize));
  target_faults->add(Fault{Fault::Kind::hang, "write", ""});
  auto copying = copy_in_background();
  ASSERT_TRUE(target_faults->wait_for_hung(1, testing_support::kWaitLimit));
  control.cancel();
  ASSERT_EQ(copying.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  // The message names the target, as the write was the call cut off.
  EXPECT_THAT(copying.get(), FailsWith(ErrorKind::cancelled, "cannot write mem-b:///out.bin: cancelled"));
  EXPECT_THAT(target_names(), testing::IsEmpty());
}

TEST_F(CopyFileTest, PauseHoldsChunksAndResumeContinues) {
  std::string content = pattern(12 * kChunkSize);
  source->put_file("/src.bin", content);
  // The first read waits at the gate until the pause is set, so the copy is paused inside the file.
  source_faults->add(Fault{Fault::Kind::hang, "read", ""});
  auto copying = copy_in_background();
  ASSERT_TRUE(source_faults->wait_for_hung(1, testing_support::kWaitLimit));
  // The pause must be set before the release; otherwise further chunks could pass before it takes
  // effect.
  control.set_paused(true);
  source_faults->release();
  // The chunk in hand lands; the next one waits at the pause point, so the copy cannot end.
  EXPECT_TRUE(testing_support::eventually([&] { return control.transferred_bytes.load() >= kChunkSize; }));
  // The wait above accepts one chunk or more; this check demands exactly one of the twelve.
  EXPECT_EQ(control.transferred_bytes.load(), kChunkSize) << "no chunk may move while paused";
  // A zero wait only asks for the state: timeout means the copy is still running.
  EXPECT_EQ(copying.wait_for(milliseconds(0)), std::future_status::timeout);
  control.set_paused(false);
  EXPECT_THAT(copying.get(), IsOk());
  EXPECT_EQ(target->content("/out.bin"), content);
}

}  // namespace
}  // namespace transfer
