// A copy out of an FTP server whose folder lists itself, as a hostile server's does: the run ends with kind
// `limit` and leaves nothing, and a cancel while the server hangs in that walk ends the run as "cancelled".

#include <filesystem>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/transfers.h"
#include "localfs/local_fs.h"
#include "router/connect.h"
#include "location/location.h"
#include "router/router.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"
#include "vfs/connectors.h"
#include "vfs/forwarding_fs.h"
#include "vfs/sessions.h"
#include "vfs_testing/self_listing_fs.h"

namespace commands::transfers {
namespace {

namespace fs = std::filesystem;
using operations::ConflictChoice;
using operations::TransferPolicy;
using vfs_testing::SelfListingFs;

// The server part of the source location. LoopConnectors ignores which server is asked for, so it
// only has to get through the location parser and the router.
const std::string kServer(64, 'c');

/// An FTP session in front of a location whose folder lists itself.
class LoopFtp final : public vfs::BasicForwardingFs<vfs::FtpSession> {
 public:
  // Calls that are not overridden below go on to `loop`, so the walk meets the folder that lists
  // itself.
  explicit LoopFtp(std::shared_ptr<SelfListingFs> loop) : vfs::BasicForwardingFs<vfs::FtpSession>(std::move(loop)) {}
  // Stays true even while a listing is held, so the session never looks dropped during a run.
  bool is_open() const override { return true; }
  std::string host() const override { return "loop.example.org"; }
  std::uint16_t port() const override { return 21; }
  std::string user() const override { return "anna"; }
  std::string base_folder() const override { return "/"; }
  base::Result<std::string> check_path(const std::string& path) const override { return path; }
  std::vector<vfs::Place> places() override { return {}; }
};

/// Connects every FTP server to one session.
class LoopConnectors final : public vfs::ServerConnectors {
 public:
  explicit LoopConnectors(std::shared_ptr<vfs::FtpSession> session) : session_(std::move(session)) {}
  // Answers at once and ignores the stop token, so a cancel in these tests takes effect in the
  // walk and not while connecting.
  base::Result<std::shared_ptr<vfs::FtpSession>> connect_ftp(const std::string&, std::stop_token) override {
    return session_;
  }

 private:
  std::shared_ptr<vfs::FtpSession> session_;
};

// The parameter says whether the looping folder tells its identity. Both ways must end alike, so
// the copy may not depend on recognising a folder it has already visited.
class LoopCopyTest : public ::testing::TestWithParam<bool> {
 protected:
  LoopCopyTest() {
    fs::create_directories(temp.path() / "dst");
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    // The source is on the FTP session and the target on the local disk, so the router needs these
    // hooks to copy between two file systems.
    parts.copy_across = transfer::copy_across_hook(pool);
    parts.copy_across_recorded = transfer::copy_across_recorded_hook(pool);
    parts.connectors = std::make_shared<LoopConnectors>(std::make_shared<LoopFtp>(loop));
    auto router = std::make_shared<router::Router>(std::move(parts));
    auto parsed = location::parse_location(source);
    // Asks for the source's backend once up front, so that a failure to connect shows here and not
    // as a failed copy.
    EXPECT_TRUE(parsed && router::backend_for_path(*router, *parsed, {}));
    backend = std::make_shared<state::Backend>(std::move(router));
  }
  // Runs before the members are destroyed. The cancel test ends with a listing still held, and a
  // worker stuck in it would stand in the way of taking down the pool and the file system.
  ~LoopCopyTest() override { loop->release(); }

  // Runs the copy on the calling thread and returns when it has ended. A copy that stops on an
  // error still gives a result, with the message in its `errors`.
  Outcome<TransferResult> run(const std::string& op_id) {
    const operations::TransferServices services =
        transfer_services(backend, &operations, &history, [](std::string_view, std::string) { return true; }, pool);
    return run_transfer_command(TransferPolicy{ConflictChoice::error}, services, op_id, {source},
                                "local://" + temp.str() + "/dst", /*is_move=*/false);
  }
  // Unwraps both the lookup and the record, so it is meant for the id of a run that has left a
  // record.
  operations::OperationRecord record(const std::string& id) { return history.find(id).value().value(); }

  // Declared first and so destroyed last, after the backend whose file system and hooks were given
  // this pool.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  std::shared_ptr<SelfListingFs> loop = std::make_shared<SelfListingFs>(/*identities=*/GetParam());
  const std::string source = "ftp://" + kServer + SelfListingFs::kLoop;
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations operations;
  operations::OperationHistory history;
};

TEST_P(LoopCopyTest, TheCopyEndsWithLimitAndLeavesNothing) {
  auto copied = run("loop");
  // The command itself succeeds; the stop is reported as the single entry in `errors` and as a
  // failed record with kind `limit`.
  ASSERT_TRUE(copied) << copied.error().message;
  ASSERT_EQ(copied->errors.size(), 1u);
  EXPECT_THAT(copied->errors.front(), ::testing::HasSubstr("Stopped at "));
  EXPECT_EQ(record("loop").status, operations::OperationStatus::failed);
  EXPECT_EQ(record("loop").error_kind, base::ErrorKind::limit);
  EXPECT_TRUE(fs::is_empty(temp.path() / "dst"));
}

TEST_P(LoopCopyTest, ACancelWhileTheServerHangsInTheWalkEndsTheCopyAsCancelled) {
  loop->hold_below(0);
  // run() blocks until the copy ends, so it needs a thread of its own while this one cancels it.
  auto copying = std::async(std::launch::async, [&] { return run("held"); });
  // Cancelling before a listing is held could end the run ahead of the walk, and the hang would go
  // untested.
  ASSERT_TRUE(testing_support::eventually([&] { return loop->held() == 1; }));
  ASSERT_NE(operations.find("held"), nullptr);
  operations.find("held")->cancel();
  // The held listing still waits: only the cancel can end the run.
  ASSERT_EQ(copying.wait_for(testing_support::kWaitLimit), std::future_status::ready);
  auto copied = copying.get();
  ASSERT_TRUE(copied) << copied.error().message;
  // A cancel is not reported as an error: the list stays empty and only the record tells how the
  // run ended.
  EXPECT_TRUE(copied->errors.empty());
  EXPECT_EQ(record("held").status, operations::OperationStatus::cancelled);
  EXPECT_TRUE(fs::is_empty(temp.path() / "dst"));
}

// Runs both tests with false and with true; the function turns the value into a readable ending of
// the test's name.
INSTANTIATE_TEST_SUITE_P(Identities, LoopCopyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TellsTheFolderIdentity" : "TellsNoIdentity";
                         });

}  // namespace
}  // namespace commands::transfers
