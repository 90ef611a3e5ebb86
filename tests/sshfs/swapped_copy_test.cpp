// A local folder uploaded to the suite's sshd while a swapper trades a folder inside it for a link to an
// outside folder holding the same names: the upload reads only the items it recorded, so the outside
// folder never reaches the server, and a refused upload leaves nothing there.

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "sshd_peer.h"
#include "sshfs/sftp_fs.h"
#include "support/across_race.h"
#include "support/temp_dir.h"
#include "transfer/across.h"

namespace sshfs {
namespace {

namespace fs = std::filesystem;

class SwappedUploadTest : public sshfs_testing::SshdSuite {};

TEST_F(SwappedUploadTest, AnUploadWhoseFolderIsSwappedForALinkNeverSendsTheOutsideFolder) {
  constexpr int kRuns = 20;
  sshfs_testing::ScopedPath path(peer->wrapper_path());
  testing_support::TempDir work;
  for (int i = 0; i < 100; ++i) work.write("outside/f" + std::to_string(i), "OUTSIDE " + std::to_string(i));
  fs::create_directory_symlink(work.path() / "outside", work.path() / "link");
  const fs::path uploaded = fs::path(peer->served_folder()) / "uploaded";

  runtime::ElasticPool pool;
  auto server = connect(ssh_config::SshConfigHost{"testhost", "127.0.0.1", "root",
                                                  static_cast<std::uint16_t>(peer->port()), std::nullopt});
  ASSERT_TRUE(server) << server.error().message;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  vfs::OperationControl control;

  testing_support::AcrossRace race;
  race.source = work.str() + "/source";
  race.link = work.path() / "link";
  race.outside = work.path() / "outside";
  race.run = [&] {
    return transfer::copy_across(pool, vfs::TransferEnd{local, "local://", race.source},
                                 vfs::TransferEnd{*server, "ssh://testhost", uploaded.string()}, control);
  };
  race.arrived = [&](const std::string& name) -> std::optional<std::string> {
    // Read on the server's disk, never through a link that arrived as a link.
    const fs::path file = uploaded / "sub" / name;
    if (fs::is_symlink(uploaded / "sub") || !fs::is_regular_file(fs::symlink_status(file))) return std::nullopt;
    return testing_support::read_file(file);
  };
  race.destination_exists = [&] { return fs::exists(fs::symlink_status(uploaded)); };
  race.arrived_as_link = [&] { return fs::is_symlink(uploaded / "sub"); };
  race.clear = [&] { fs::remove_all(uploaded); };
  const testing_support::RaceTally tally = testing_support::run_across_race(race, kRuns);
  tally.print("copy from the disk to an SFTP server");
  EXPECT_EQ(tally.outside_reads, 0);
  EXPECT_EQ(tally.lost, 0);
  for (const std::string& refusal : tally.refusals) {
    EXPECT_THAT(refusal, testing::AnyOf(testing::HasSubstr("replaced by another item"),
                                        testing::HasSubstr("changed since its metadata"),
                                        testing::HasSubstr("changed while copying")));
  }
  close_session(**server);
}

}  // namespace
}  // namespace sshfs
