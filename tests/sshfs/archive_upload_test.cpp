// Archives made on the suite's sshd: the archive is written under a hidden name of the archive's scheme
// beside its target and renamed onto it only once whole and proved against its sources. What a build
// leaves while it writes (all a kill can leave), after a failed write, after a source changed meanwhile and
// beside a target that exists: nothing partial under the final name, and no hidden file once it has ended.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/build.h"
#include "operations_support/staging.h"
#include "os/temporary_names.h"
#include "sshd_peer.h"
#include "sshfs/sftp_fs.h"
#include "support/command_output.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs_testing/fault_fs.h"

namespace sshfs {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;

class ArchiveUploadTest : public sshfs_testing::SshdSuite {
 protected:
  void SetUp() override {
    SshdSuite::SetUp();
    folder = fs::path(peer->served_folder()) / ("archives-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder / "src/docs");
    fs::create_directories(folder / "out");
    std::ofstream(folder / "src/docs/a.txt") << "first file\n";
    std::ofstream(folder / "src/docs/b.bin", std::ios::binary) << std::string(200'000, 'b');
    auto connected = connect(ssh_config::SshConfigHost{"testhost", "127.0.0.1", "root",
                                                       static_cast<std::uint16_t>(peer->port()), std::nullopt});
    ASSERT_TRUE(connected) << connected.error().message;
    server = *connected;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string at(const std::string& relative) const { return (folder / relative).string(); }

  /// The build of "out/docs.zip" from the folder "src/docs", through `through`.
  tl::expected<archive::Built, operations_support::StagedFailure> build(const std::shared_ptr<vfs::Vfs>& through) {
    auto source = server->stat(at("src/docs"));
    EXPECT_THAT(source, IsOk());
    if (!source) return tl::unexpected(operations_support::StagedFailure{source.error(), std::nullopt});
    return archive::build_archive(through, archive::ArchiveRequest{{*source}, at("out/docs.zip"), "zip", std::nullopt},
                                  control, pool);
  }

  std::vector<std::string> out_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder / "out")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  sshfs_testing::ScopedPath path{peer->wrapper_path()};
  fs::path folder;
  runtime::ElasticPool pool;
  std::shared_ptr<SftpFs> server;
  std::shared_ptr<vfs::OperationControl> control = std::make_shared<vfs::OperationControl>();
};

TEST_F(ArchiveUploadTest, AWholeArchiveTakesItsNameAndNothingElseStays) {
  auto built = build(server);
  ASSERT_TRUE(built.has_value()) << built.error().error.message;
  EXPECT_FALSE(built->left.has_value());
  EXPECT_EQ(out_names(), std::vector<std::string>{"docs.zip"});
  int status = 0;
  const std::string listing = testing_support::command_output("unzip -l '" + at("out/docs.zip") + "'", &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_THAT(listing, testing::HasSubstr("docs/a.txt"));
  EXPECT_THAT(listing, testing::HasSubstr("docs/b.bin"));
}

// While the archive is written its bytes are under a hidden name of this process, never under the target's
// name: a kill at that moment leaves only that, for the next copy into the folder to remove once it is old.
// A source that changes before the end fails the build, and the hidden file goes.
TEST_F(ArchiveUploadTest, WhileWritingOnlyAHiddenFileExistsAndAChangedSourceLeavesNothing) {
  auto faults = std::make_shared<vfs_testing::FaultFs>(server);
  faults->add({vfs_testing::Fault::Kind::hang, "write", ""});
  auto running = std::async(std::launch::async, [&] { return build(faults); });
  ASSERT_TRUE(faults->wait_for_hung(1, std::chrono::seconds(60)));
  const std::vector<std::string> while_writing = out_names();
  std::ofstream(folder / "src/docs/a.txt", std::ios::app) << "changed\n";
  faults->release();
  auto built = running.get();

  ASSERT_EQ(while_writing.size(), 1u) << testing::PrintToString(while_writing);
  EXPECT_EQ(operations_support::staging_prefix_of(while_writing[0]), operations_support::kArchivePrefix) << while_writing[0];
  EXPECT_EQ(os::temporary_name_owner(while_writing[0], operations_support::kArchivePrefix),
            static_cast<std::uint32_t>(::getpid()));
  ASSERT_FALSE(built.has_value());
  EXPECT_THAT(built.error().error.message, testing::HasSubstr("changed since its metadata was captured"));
  EXPECT_FALSE(built.error().left.has_value());
  EXPECT_THAT(out_names(), testing::IsEmpty());
}

// How a build that cannot finish ends: the server's name is never written through, and nothing of the
// build stays.
TEST_F(ArchiveUploadTest, AFailedWriteOrATakenNameLeavesNoPartialArchive) {
  auto failing = std::make_shared<vfs_testing::FaultFs>(server);
  failing->fail_writes_after(100);
  auto failed = build(failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error.kind, base::ErrorKind::unreachable);
  EXPECT_FALSE(failed.error().left.has_value());
  EXPECT_THAT(out_names(), testing::IsEmpty());

  std::ofstream(folder / "out/docs.zip") << "mine";
  auto taken = build(server);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().error.kind, base::ErrorKind::already_exists);
  EXPECT_EQ(out_names(), std::vector<std::string>{"docs.zip"});
  std::ifstream kept(folder / "out/docs.zip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
}

}  // namespace
}  // namespace sshfs
